// xml_reader.cpp -- Json::XmlReader: a character-driven reader of the XML form of JSON trees.
//
// Each character is handled by the first state that applies: inside a name, inside text (element
// text or an attribute value), inside an attribute, outside tags, in a tag before its name is
// complete, and after the tag's name (the attribute area).
#include <charconv>
#include <istream>

#include "VornJson.h"
#include "json/chars.h"
#include "json/number_text.h"

namespace Json {

namespace {

using namespace detail;

// true and false are bools; a whole text of number characters starting with '-' or a digit is an
// int64, or a double when it is no int64 in range; everything else stays a string.
Value typed(std::string&& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  if (!text.empty() && (text[0] == '-' || is_digit(text[0]))) {
    bool candidate = true;
    for (char c : text) candidate = candidate && is_number_char(c);
    if (candidate) {
      const char* const first = text.data();
      const char* const last = first + text.size();
      std::int64_t integer = 0;
      auto result = std::from_chars(first, last, integer, 10);
      if (result.ec == std::errc() && result.ptr == last) return integer;
      double number = 0;
      if (read_double(first, last, number) == last) return number;
    }
  }
  return std::move(text);
}

char entity_character(const std::string& name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  throw XmlReader::Unexpected("&" + name + ";", "reference");
}

}  // namespace

XmlReader::Unexpected::Unexpected(char c, const std::string& place)
    : std::runtime_error("Unexpected " + std::string(1, c) + " " + place) {}

XmlReader::Unexpected::Unexpected(const std::string& text, const std::string& place)
    : std::runtime_error("Unexpected " + text + " " + place) {}

XmlReader::Unexpected::~Unexpected() = default;

XmlReader::XmlReader(Value& target) : target_(target) { target_ = Null(); }

XmlReader::~XmlReader() = default;

void XmlReader::clear() { declaration_.clear(); }

bool XmlReader::read(std::istream& in) {
  char c;
  while (in.get(c))
    if (read(c)) return true;
  return false;
}

bool XmlReader::read(const char*& cur, const char* const& end) {
  while (cur != end)
    if (read(*cur++)) return true;
  return false;
}

// The value of the innermost open element; its last occurrence when it has repeated.
Value& XmlReader::current_value() const {
  Value& value = open_.back()->second;
  if (Array* repeated = value.get_if<Array>()) return repeated->back();
  return value;
}

bool XmlReader::read(char c) {
  if (in_name_) {
    if (is_name_char(c)) {
      token_.push_back(c);
      return false;
    }
    if (in_attribute_) {
      attribute(c, true);
      return false;
    }
    return tag_name(c, true);
  }
  if (terminator_) {
    text(c);
    return false;
  }
  if (in_attribute_) {
    attribute(c, false);
    return false;
  }
  if (!in_tag_ && !after_name_) {
    if (c == '<')
      in_tag_ = true;
    else if (!is_space(c))
      throw Unexpected(c, "at the beginning");
    return false;
  }
  if (!after_name_) return tag_name(c, false);
  return after_name(c);
}

void XmlReader::text(char c) {
  if (in_entity_) {
    if (c == ';') {
      token_.push_back(entity_character(entity_));
      entity_.clear();
      in_entity_ = false;
    } else {
      entity_.push_back(c);
    }
    return;
  }
  if (c == terminator_) {
    // Empty element text leaves the element as it is; an empty attribute value is "".
    if (c != '<' || !token_.empty()) *slot_ = typed(std::move(token_));
    token_.clear();
    slot_ = nullptr;
    terminator_ = 0;
    if (c == '<') {
      in_tag_ = true;
    } else {
      in_attribute_ = false;
      attribute_equals_ = false;
    }
    return;
  }
  if (c == '&') {
    in_entity_ = true;
    return;
  }
  if (terminator_ == '<' && token_.empty() && is_space(c)) return;  // leading white space of element text
  token_.push_back(c);
}

void XmlReader::attribute(char c, bool name_complete) {
  if (name_complete) {
    in_name_ = false;
    Map& owner = declaration_tag_ ? declaration_ : current_value().as<Map>();
    const auto inserted = owner.try_emplace(token_);
    if (!inserted.second) throw Unexpected(token_, "duplicate attribute");
    slot_ = &inserted.first->second;
    token_.clear();
    attribute_named_ = true;
  }
  if (c == '=' && attribute_named_) {
    attribute_named_ = false;
    attribute_equals_ = true;
  } else if ((c == '"' || c == '\'') && attribute_equals_) {
    terminator_ = c;
  } else if (!is_space(c)) {
    throw Unexpected(c, "in attribute");
  }
}

void XmlReader::open_element() {
  Value* parent = &target_;
  if (!open_.empty()) {
    Value& element = current_value();
    if (!element.is<Null>() && !element.is<Map>()) throw Unexpected(token_, "after value");
    parent = &element.as<Map>()[""];
  }
  if (!parent->is<Null>() && !parent->is<Map>()) throw Unexpected(token_, "after content");
  if (open_.size() >= max_depth) throw Unexpected(token_, "beyond the nesting limit");
  Map::iterator member = parent->as<Map>().try_emplace(token_).first;
  slot_ = &member->second;
  if (!slot_->is<Null>()) {
    // A repeated element: the member becomes an array of its occurrences.
    Array& repeated = slot_->as<Array>();
    repeated.emplace_back();
    slot_ = &repeated.back();
  }
  open_.push_back(&*member);
}

bool XmlReader::tag_name(char c, bool name_complete) {
  if (!name_complete) {
    if (is_letter(c)) {
      token_.push_back(c);
      in_name_ = true;
      return false;
    }
    if (c == '?' && !declaration_tag_ && !end_tag_) {
      declaration_tag_ = true;
      return false;
    }
    if (c == '/' && !declaration_tag_ && !end_tag_) {
      end_tag_ = true;
      return false;
    }
    throw Unexpected(c, "in tag name");
  }

  in_name_ = false;
  if (declaration_tag_) {
    if (token_ != "xml") throw Unexpected(token_, "processing tag");
  } else if (end_tag_) {
    if (open_.empty()) throw Unexpected(token_, "end tag at the beginning");
    if (open_.back()->first != token_) throw Unexpected(token_, "end tag");
    open_.pop_back();
  } else {
    open_element();
  }

  bool complete = false;
  if (c == '?' && declaration_tag_) {
    after_name_ = true;
    closing_ = true;
  } else if (c == '>' && !declaration_tag_) {
    in_tag_ = false;
    if (end_tag_) {
      end_tag_ = false;
      complete = open_.empty();
    } else {
      terminator_ = '<';
    }
  } else if (c == '/' && !declaration_tag_ && !end_tag_) {
    open_.pop_back();
    end_tag_ = true;
    after_name_ = true;
    closing_ = true;
  } else if (is_space(c)) {
    after_name_ = true;
  } else {
    throw Unexpected(c, "in tag " + token_);
  }
  token_.clear();
  return complete;
}

bool XmlReader::after_name(char c) {
  const bool start_tag = !declaration_tag_ && !end_tag_;
  if (is_letter(c) && !end_tag_ && !closing_) {
    in_attribute_ = true;
    in_name_ = true;
    token_.assign(1, c);
    return false;
  }
  if (c == '/' && start_tag && !closing_) {
    open_.pop_back();
    end_tag_ = true;
    closing_ = true;
    return false;
  }
  if (c == '?' && declaration_tag_ && !closing_) {
    closing_ = true;
    return false;
  }
  if (c == '>') {
    after_name_ = false;
    in_tag_ = false;
    closing_ = false;
    if (declaration_tag_) {
      declaration_tag_ = false;
      return false;
    }
    if (end_tag_) {
      end_tag_ = false;
      return open_.empty();
    }
    // Text of an element with attributes is its content, the member with the empty key.
    if (!slot_) slot_ = &current_value().as<Map>()[""];
    terminator_ = '<';
    return false;
  }
  if (is_space(c) && !closing_) return false;
  throw Unexpected(c, "in tag");
}

}  // namespace Json
