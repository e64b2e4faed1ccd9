// fake_remote_stack.h -- a Remote::Stack that serves fixed values and records the calls made to it.
#pragma once

#include <string>
#include <vector>

#include "VornRemoteStack.h"

namespace vorn::test {

// Tests set the public fields directly. Every override first appends its own name to calls and
// then reads or writes the matching field, so a test can check which remote calls were made and in
// what order.
struct FakeRemoteStack : Remote::Stack {
  std::string name_ = "fake", description_ = "a fake stack";
  int type_ = VORN_DT_UINT16;
  std::vector<std::uint64_t> sizes_{4, 3};
  std::vector<std::string> labels_{"x", "y"};
  std::vector<double> lengths_{8.0, 6.0};
  std::vector<double> offsets_{0.5, 0.25};
  std::string segment_;  ///< what share() returns
  // Mutable so that the const getters can record their calls as well.
  mutable std::vector<std::string> calls;

  // The comma operator records the call first and then yields the field.
  std::string name() const override { return record("name"), name_; }
  void set_name(std::string const& to) override { record("set_name"), name_ = to; }
  std::string description() const override { return record("description"), description_; }
  void set_description(std::string const& to) override { record("set_description"), description_ = to; }
  // Returns the product of sizes_: 4 × 3 = 12 by default, and 1 when sizes_ is empty.
  std::uint64_t number_of_elements() const override {
    record("number_of_elements");
    std::uint64_t n = 1;
    for (std::uint64_t s : sizes_) n *= s;
    return n;
  }
  int type() const override { return record("type"), type_; }
  std::uint64_t number_of_dimensions() const override {
    return record("number_of_dimensions"), sizes_.size();
  }
  // The at() calls throw std::out_of_range for an axis past the end; a negative int converts to a
  // huge index and throws the same way.
  std::uint64_t size(int d) const override { return record("size"), sizes_.at(d); }
  std::vector<std::uint64_t> sizes() const override { return record("sizes"), sizes_; }
  std::string label(int d) const override { return record("label"), labels_.at(d); }
  void set_label(int d, std::string const& to) override { record("set_label"), labels_.at(d) = to; }
  std::vector<std::string> labels() const override { return record("labels"), labels_; }
  void set_labels(std::vector<std::string> const& to) override { record("set_labels"), labels_ = to; }
  double length(int d) const override { return record("length"), lengths_.at(d); }
  void set_length(int d, double to) override { record("set_length"), lengths_.at(d) = to; }
  std::vector<double> lengths() const override { return record("lengths"), lengths_; }
  void set_lengths(std::vector<double> const& to) override { record("set_lengths"), lengths_ = to; }
  double offset(int d) const override { return record("offset"), offsets_.at(d); }
  void set_offset(int d, double to) override { record("set_offset"), offsets_.at(d) = to; }
  std::vector<double> offsets() const override { return record("offsets"), offsets_; }
  void set_offsets(std::vector<double> const& to) override { record("set_offsets"), offsets_ = to; }
  // Always returns an empty object and ignores the other fields.
  Json::Object meta_data() const override { return record("meta_data"), Json::Object(); }
  std::string share() const override { return record("share"), segment_; }

 private:
  void record(const char* call) const { calls.emplace_back(call); }
};

}  // namespace vorn::test
