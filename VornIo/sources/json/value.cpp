// value.cpp -- the library-side members of Json::Value: equality, the type error, the Qt constructors.
#include <QDateTime>
#include <QString>
#include <QUuid>

#include "VornJson.h"

namespace Json {

BadCast::~BadCast() = default;

const char* BadCast::what() const noexcept { return "bad cast"; }

Value::Value(const QDateTime& time) : Value(time.toString(Qt::ISODate).toStdString()) {}

// QUuid::toString() gives "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; the URN takes what stands
// between the braces.
Value::Value(const QUuid& uuid) : Value("urn:uuid:" + uuid.toString().mid(1, 36).toStdString()) {}

namespace {

struct EqualTo {
  const Value& other;

  bool operator()(const Null&) const { return true; }
  bool operator()(const bool& flag) const { return flag == *other.get_if<bool>(); }
  bool operator()(const std::int64_t& number) const { return number == *other.get_if<std::int64_t>(); }
  // IEEE comparison: NaN is unequal to everything, 0.0 equals -0.0.
  bool operator()(const double& number) const { return number == *other.get_if<double>(); }
  bool operator()(const std::string& text) const { return text == *other.get_if<std::string>(); }
  bool operator()(const Array& array) const {
    const Array& them = *other.get_if<Array>();
    if (array.size() != them.size()) return false;
    auto it = them.begin();
    for (const Value& item : array)
      if (item != *it++) return false;
    return true;
  }
  bool operator()(const Map& object) const {
    const Map& them = *other.get_if<Map>();
    if (object.size() != them.size()) return false;
    auto it = them.begin();
    for (const auto& [key, item] : object) {
      if (key != it->first || item != it->second) return false;
      ++it;
    }
    return true;
  }
};

}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  return visit(EqualTo{b}, a);
}

}  // namespace Json
