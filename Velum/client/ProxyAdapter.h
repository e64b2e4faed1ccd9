// ProxyAdapter.h -- proxies of host objects: each operation of a mirror becomes one request.
#pragma once

#include <boost/shared_ptr.hpp>

#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "client/ProxyClient.h"
#include "client/RemoteMirrors.h"

namespace Proxy {

/// Writes the JSON form of call arguments into a request's params. Arguments that cannot be sent
/// are refused before anything is registered or written:
/// - a NaN or infinite double (alone, in a vector, or anywhere in a Json::Value or Json::Object):
///   std::invalid_argument "Non-finite number";
/// - a std::size_t above 2^63 - 1 (alone or in a vector): std::bad_cast;
/// - an empty object or slot handle: std::invalid_argument "<Interface> argument is empty";
/// - an object that is not a proxy of a host object: std::invalid_argument
///   "<Interface> argument is not a remote object";
/// - a proxy of another connection (its key names another object, or nothing, on this one):
///   std::invalid_argument "<Interface> argument belongs to another connection".
/// Slots among the arguments are registered with the client by commit(), once every argument is
/// encoded, and sent as the slot ids the client gives them.
class Encoder {
 public:
  explicit Encoder(boost::shared_ptr<Client> client) : client_(std::move(client)) {}

  void encode(Json::Array& params, int value) const;
  void encode(Json::Array& params, double value) const;
  void encode(Json::Array& params, bool value) const;
  void encode(Json::Array& params, std::string const& value) const;
  void encode(Json::Array& params, std::size_t value) const;
  void encode(Json::Array& params, Json::Value const& value) const;
  void encode(Json::Array& params, Json::Object const& value) const;
  void encode(Json::Array& params, std::vector<double> const& value) const;
  void encode(Json::Array& params, std::vector<std::string> const& value) const;
  void encode(Json::Array& params, std::vector<std::size_t> const& value) const;
  void encode(Json::Array& params, Remote::Measurement::Shared const& that) const;
  void encode(Json::Array& params, Remote::Configuration::Shared const& that) const;
  void encode(Json::Array& params, Vorn::Slot<void()>::Shared const& slot);

  /// Registers the slots met while encoding `params` and writes their ids in their places.
  void commit(Json::Array& params);

 private:
  boost::shared_ptr<Client> client_;
  std::vector<std::pair<Vorn::Slot<void()>::Shared, std::size_t>> slots_;  ///< each with its position
};

/// Sends requests and turns their results into values; an object result becomes a new proxy.
class Caller {
 public:
  explicit Caller(boost::shared_ptr<Client> client) : client_(std::move(client)) {}

  template <class R>
  R invoke(Json::Map& request) const;

 private:
  boost::shared_ptr<Client> client_;
};

/// The client's proxy of one host object: a mirror whose function objects are all bound, at
/// construction, to Delegates that send "<Interface>.<operation>" with the params [key, args...]
/// through the shared client and return the converted result. Every object result is a new
/// proxy, also for a key already held. When a proxy whose key is not 0 is destroyed, it sends
/// {"method":"<Interface>.delete","params":[key]} (a failed write goes to the error callback).
template <class Mirror>
class Adapter : public Mirror {
 public:
  /// Writes the arguments of a call into its params (one per adapter, copied for each call).
  typedef Proxy::Encoder Encoder;
  /// Sends a request and converts its result; an object result becomes a new proxy.
  typedef Proxy::Caller Caller;

  /// Turns one call of an operation into one request.
  template <class R, class Arguments>
  class Delegate {
   public:
    Delegate(Adapter* adapter, std::string method) : adapter_(adapter), method_(std::move(method)) {}

    R operator()(Arguments const& arguments) const {
      Json::Map request;
      request["method"] = Json::Value(method_);
      Json::Array& params = request["params"].template as<Json::Array>();
      params.push_back(key_value(adapter_->key_));
      Encoder encoder(adapter_->encoder_);
      std::apply([&](auto const&... argument) { (encoder.encode(params, argument), ...); }, arguments);
      encoder.commit(params);
      return adapter_->caller_.template invoke<R>(request);
    }

   private:
    Adapter* adapter_;  // the adapter owns the function object that owns this delegate
    std::string method_;
  };

  /// The root proxy (key 0) of a new connection to `host` (Proxy::Client::create; its failures
  /// pass unchanged). Only for the Orrery mirror.
  Adapter(std::string const& host, Client::error_callback on_error, Client::Settings const& settings = {})
      : Adapter(Client::create(host, on_error, settings), 0) {
    static_assert(std::is_same<Mirror, Remote::OrreryMirror>::value, "only the application is a root");
  }

  /// A proxy of the object `key` on `client`.
  Adapter(boost::shared_ptr<Client> const& client, vorn_uint64 key)
      : client_(client), key_(key), encoder_(client), caller_(client) {
    Binder binder{*this};
    this->describe(binder);
  }

  ~Adapter() override {
    if (key_ == 0) return;
    Json::Map message;
    message["method"] = Json::Value(std::string(Mirror::class_name()) + ".delete");
    message["params"] = Json::Value(Json::Array{key_value(key_)});
    client_->notify(message);
  }

  vorn_uint64 key() const { return key_; }
  boost::shared_ptr<Client> const& client() const { return client_; }

 private:
  struct Binder {
    template <class R, class Arguments>
    void operator()(boost::function<R(Arguments const&)> Mirror::*member, const char* name) {
      adapter.*member = Delegate<R, Arguments>(&adapter, std::string(Mirror::class_name()) + "." + name);
    }
    Adapter& adapter;
  };

  boost::shared_ptr<Client> client_;
  vorn_uint64 key_;
  Encoder encoder_;
  Caller caller_;
};

typedef Adapter<Remote::OrreryMirror> OrreryProxy;
typedef Adapter<Remote::MeasurementMirror> MeasurementProxy;
typedef Adapter<Remote::ConfigurationMirror> ConfigurationProxy;
typedef Adapter<Remote::StackMirror> StackProxy;

namespace detail {

template <class Interface>
struct ProxyOf;
template <>
struct ProxyOf<Remote::Orrery> {
  typedef OrreryProxy type;
};
template <>
struct ProxyOf<Remote::Measurement> {
  typedef MeasurementProxy type;
};
template <>
struct ProxyOf<Remote::Configuration> {
  typedef ConfigurationProxy type;
};
template <>
struct ProxyOf<Remote::Stack> {
  typedef StackProxy type;
};

template <class R>
struct Invoke {
  static R run(boost::shared_ptr<Client> const& client, Json::Map& request) {
    return client->call<R>(request);
  }
};

/// An object result: the reply names the object's key, and a new proxy holds it.
template <class Interface>
struct Invoke<boost::shared_ptr<Interface>> {
  static boost::shared_ptr<Interface> run(boost::shared_ptr<Client> const& client, Json::Map& request) {
    const ObjectKey key = client->call<ObjectKey>(request);
    return boost::shared_ptr<Interface>(new typename ProxyOf<Interface>::type(client, key.value));
  }
};

}  // namespace detail

template <class R>
R Caller::invoke(Json::Map& request) const {
  return detail::Invoke<R>::run(client_, request);
}

/// The connection behind `object`: its client when it is a proxy, null for any other object (a
/// library stack, the host's in-process objects).
template <class Interface>
Client const* connection_of(Interface const& object) {
  auto proxy = dynamic_cast<typename detail::ProxyOf<Interface>::type const*>(&object);
  return proxy ? proxy->client().get() : nullptr;
}

/// Refuses `that` as an argument of a call on `connection` (null: an object that is no proxy)
/// when it is a proxy of another connection, whose key names another object or none there:
/// std::invalid_argument "<Interface> argument belongs to another connection". An empty handle
/// and an object that is no proxy pass.
template <class Interface>
void check_connection(Client const* connection, boost::shared_ptr<Interface> const& that,
                      const char* interface) {
  Client const* own = that ? connection_of(*that) : nullptr;
  if (own && own != connection)
    throw std::invalid_argument(std::string(interface) + " argument belongs to another connection");
}

}  // namespace Proxy
