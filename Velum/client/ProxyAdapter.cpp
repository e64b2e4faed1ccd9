// ProxyAdapter.cpp -- the JSON form of the arguments of remote operations.
#include "client/ProxyAdapter.h"

#include <cmath>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace Proxy {

namespace {

/// A double as the wire can carry it: the peer's reader knows no NaN or infinity.
Json::Value finite(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("Non-finite number");
  return Json::Value(value);
}

/// Refuses a value that holds a non-finite number anywhere, before a request id is taken (the
/// writer would refuse it only then). Walks with a stack of its own: a value may be deeply nested.
void check_finite(Json::Value const& value) {
  std::vector<Json::Value const*> pending{&value};
  while (!pending.empty()) {
    Json::Value const& next = *pending.back();
    pending.pop_back();
    if (const double* number = next.get_if<double>()) {
      finite(*number);
    } else if (const Json::Array* items = next.get_if<Json::Array>()) {
      for (const Json::Value& item : *items) pending.push_back(&item);
    } else if (const Json::Map* members = next.get_if<Json::Map>()) {
      for (const auto& member : *members) pending.push_back(&member.second);
    }
  }
}

/// The key of a proxy of `Interface` on `client`, refusing empty handles, objects that are no
/// proxies and proxies of other connections.
template <class Interface>
vorn_uint64 key_of_proxy(Client const& client, boost::shared_ptr<Interface> const& that,
                         const char* interface) {
  if (!that) throw std::invalid_argument(std::string(interface) + " argument is empty");
  auto proxy = dynamic_cast<typename detail::ProxyOf<Interface>::type const*>(that.get());
  if (!proxy) throw std::invalid_argument(std::string(interface) + " argument is not a remote object");
  check_connection(&client, that, interface);
  return proxy->key();
}

}  // namespace

void Encoder::encode(Json::Array& params, int value) const { params.emplace_back(value); }

void Encoder::encode(Json::Array& params, double value) const { params.push_back(finite(value)); }

void Encoder::encode(Json::Array& params, bool value) const { params.emplace_back(value); }

void Encoder::encode(Json::Array& params, std::string const& value) const { params.emplace_back(value); }

void Encoder::encode(Json::Array& params, std::size_t value) const { params.emplace_back(value); }

void Encoder::encode(Json::Array& params, Json::Value const& value) const {
  check_finite(value);
  params.push_back(value);
}

void Encoder::encode(Json::Array& params, Json::Object const& value) const {
  for (const auto& member : value) check_finite(member.second);
  params.emplace_back(value);
}

void Encoder::encode(Json::Array& params, std::vector<double> const& value) const {
  Json::Array numbers;
  for (double number : value) numbers.push_back(finite(number));
  params.emplace_back(std::move(numbers));
}

void Encoder::encode(Json::Array& params, std::vector<std::string> const& value) const {
  params.emplace_back(value);
}

void Encoder::encode(Json::Array& params, std::vector<std::size_t> const& value) const {
  params.emplace_back(value);
}

void Encoder::encode(Json::Array& params, Remote::Measurement::Shared const& that) const {
  params.push_back(key_value(key_of_proxy(*client_, that, "Measurement")));
}

void Encoder::encode(Json::Array& params, Remote::Configuration::Shared const& that) const {
  params.push_back(key_value(key_of_proxy(*client_, that, "Configuration")));
}

void Encoder::encode(Json::Array& params, Vorn::Slot<void()>::Shared const& slot) {
  if (!slot) throw std::invalid_argument("Slot argument is empty");
  slots_.emplace_back(slot, params.size());
  params.emplace_back();  // the id, once the slot is registered
}

void Encoder::commit(Json::Array& params) {
  for (auto const& [slot, position] : slots_) {
    if (position >= params.size()) throw std::logic_error("Slot argument outside the params");
    *std::next(params.begin(), static_cast<std::ptrdiff_t>(position)) = key_value(client_->add_slot(slot));
  }
  slots_.clear();
}

}  // namespace Proxy
