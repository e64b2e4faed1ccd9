// reader.cpp -- Json::Reader: a character-driven JSON reader that keeps its state between chunks.
//
// Each character is handled by the first state that applies: inside a string, inside a number,
// inside a literal, expecting a member name, expecting a colon, expecting a value, and finally the
// structure of the innermost open container. Runs of string and number characters are copied in
// bulk; the result is the same as handling them one by one.
#include <charconv>
#include <cstring>

#include "VornJson.h"
#include "json/chars.h"
#include "json/number_text.h"

namespace Json {

namespace {

using namespace detail;

// Bytes that end a run of plain string characters.
inline bool ends_string_run(char c) { return c == '"' || c == '\\'; }

}  // namespace

Reader::Unexpected::Unexpected(char c, const std::string& context)
    : std::runtime_error("Unexpected '" + std::string(1, c) + "' character in " + context + " value") {}

Reader::Unexpected::Unexpected(const std::string& text, const std::string& context)
    : std::runtime_error("Unexpected '" + text + "' string in " + context + " value") {}

Reader::Unexpected::~Unexpected() = default;

Reader::Reader() : root_(Map()) {}

Reader::~Reader() = default;

void Reader::clear() { root_.get_if<Map>()->clear(); }

bool Reader::read(const char*& cur, const char* const& end) {
  while (cur != end) {
    if (string_target_ && !escape_) {
      const char* run = cur;
      while (run != end && !ends_string_run(*run)) ++run;
      string_target_->append(cur, run);
      cur = run;
      if (cur == end) return false;
    } else if (in_number_) {
      const char* run = cur;
      while (run != end && is_number_char(*run)) ++run;
      number_.append(cur, run);
      cur = run;
      if (cur == end) return false;
    }
    const char c = *cur++;
    if (handle(c)) return true;
  }
  return false;
}

bool Reader::handle(char c) {
  if (string_target_) {
    string_char(c);
    return false;
  }
  if (in_number_) {
    if (is_number_char(c)) {
      number_.push_back(c);
      return false;
    }
    end_number();
    return structure(c);
  }
  if (true_letters_) return match_letter(true_letters_, "true", c);
  if (false_letters_) return match_letter(false_letters_, "false", c);
  if (null_letters_) return match_letter(null_letters_, "null", c);
  if (expect_key_) {
    if (c == '"') {
      expect_key_ = false;
      string_target_ = &key_;
      return false;
    }
    if (c == '}' && object_->empty()) {
      expect_key_ = false;
      return structure(c);
    }
    if (is_space(c)) return false;
    throw Unexpected(c, "object");
  }
  if (expect_colon_) {
    if (c == ':') {
      expect_colon_ = false;
      return false;
    }
    if (is_space(c)) return false;
    throw Unexpected(c, "object");
  }
  if (slot_) {
    switch (c) {
      case '"':
        *slot_ = std::string();
        string_target_ = slot_->get_if<std::string>();
        slot_ = nullptr;
        return false;
      case 'n':
        *slot_ = Null();
        null_letters_ = 1;
        slot_ = nullptr;
        return false;
      case 't':
        *slot_ = true;
        true_letters_ = 1;
        slot_ = nullptr;
        return false;
      case 'f':
        *slot_ = false;
        false_letters_ = 1;
        slot_ = nullptr;
        return false;
      case '{':
      case '[':
        open_container(c);
        return false;
      case ']':
        // "[" stored one null element for the first value; "[]" takes it back out.
        if (array_ && array_->size() == 1) {
          array_->clear();
          slot_ = nullptr;
          return structure(c);
        }
        break;
      default:
        if (c == '-' || is_digit(c)) {
          number_.push_back(c);
          in_number_ = true;
          return false;
        }
        if (is_space(c)) return false;
    }
    throw Unexpected(c, "value");
  }
  return structure(c);
}

// The literal is stored at its first letter; the remaining letters are only verified.
bool Reader::match_letter(int& matched, const char* word, char c) {
  if (c != word[matched]) throw Unexpected(c, "'" + std::string(word) + "'");
  if (word[++matched] == '\0') matched = 0;
  return false;
}

bool Reader::structure(char c) {
  if (array_) {
    if (c == ',') {
      array_->emplace_back();
      slot_ = &array_->back();
      return false;
    }
    if (c == ']') {
      close_container();
      return false;
    }
    if (is_space(c)) return false;
    throw Unexpected(c, "array");
  }
  if (object_) {
    if (c == ',') {
      expect_key_ = true;
      return false;
    }
    if (c == '}') {
      close_container();
      return open_.empty();
    }
    if (is_space(c)) return false;
    throw Unexpected(c, "object");
  }
  if (c == '{') {
    object_ = root_.get_if<Map>();
    open_.push_back(&root_);
    expect_key_ = true;
    return false;
  }
  if (is_space(c)) return false;
  throw Unexpected(c, "object");
}

void Reader::string_char(char c) {
  if (escape_) {
    char byte;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        byte = c;
        break;
      case 'b':
        byte = '\b';
        break;
      case 'f':
        byte = '\f';
        break;
      case 'n':
        byte = '\n';
        break;
      case 'r':
        byte = '\r';
        break;
      case 't':
        byte = '\t';
        break;
      default:
        throw Unexpected(std::string{'\\', c}, "string");
    }
    string_target_->push_back(byte);
    escape_ = false;
  } else if (c == '\\') {
    escape_ = true;
  } else if (c == '"') {
    if (string_target_ == &key_) {
      // A member exists, as null, as soon as its name is read; a repeated name is overwritten.
      expect_colon_ = true;
      slot_ = &object_->try_emplace(key_).first->second;
      key_.clear();
    }
    string_target_ = nullptr;
  } else {
    string_target_->push_back(c);
  }
}

// A text with '.', 'e' or 'E' is a double, any other an int64; each is read from the longest
// leading part that forms such a number, the rest of the text is ignored.
void Reader::end_number() {
  in_number_ = false;
  const char* const first = number_.data();
  const char* const last = first + number_.size();
  bool read = false;
  if (number_.find_first_of(".eE") != std::string::npos) {
    double number = 0;
    read = read_double(first, last, number) != nullptr;
    if (read) *slot_ = number;
  } else {
    std::int64_t number = 0;
    read = std::from_chars(first, last, number, 10).ec == std::errc();
    if (read) *slot_ = number;
  }
  if (!read) throw Unexpected(number_, "number");
  number_.clear();
  slot_ = nullptr;
}

void Reader::open_container(char c) {
  if (open_.size() >= max_depth) throw Unexpected(c, "too deeply nested");
  if (c == '{') {
    *slot_ = Map();
    array_ = nullptr;
    object_ = slot_->get_if<Map>();
    open_.push_back(slot_);
    slot_ = nullptr;
    expect_key_ = true;
  } else {
    *slot_ = Array(1);
    array_ = slot_->get_if<Array>();
    object_ = nullptr;
    open_.push_back(slot_);
    slot_ = &array_->front();
  }
}

void Reader::close_container() {
  open_.pop_back();
  if (open_.empty()) {
    array_ = nullptr;
    object_ = nullptr;
    return;
  }
  Value* top = open_.back();
  array_ = top->get_if<Array>();
  object_ = top->get_if<Map>();
}

}  // namespace Json
