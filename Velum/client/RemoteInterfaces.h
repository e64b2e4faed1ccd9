// RemoteInterfaces.h -- the host application's objects as scripts see them: Orrery, Measurement,
// Configuration.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "VornJson.h"
#include "VornRemoteStack.h"
#include "VornSlot.h"

/// The interfaces are shared with the host application, which hands its own objects over
/// in-process through the same virtual operations: their order, constness and types are binding
/// on both sides. The client implements them with mirrors whose operations become requests
/// (RemoteMirrors.h, ProxyAdapter.h). Every failure is an exception derived from std::exception.
namespace Remote {

/// One configuration of a measurement.
struct Configuration {
  typedef boost::shared_ptr<Configuration> Shared;

  virtual ~Configuration() {}

  virtual std::string name() const = 0;
  /// The parameter at the dotted path `at`.
  virtual Json::Value parameter(std::string const& at) const = 0;
  virtual void set_parameter(std::string const& at, Json::Value const&) = 0;
  virtual Json::Object parameters() const = 0;
  virtual void set_parameters(Json::Object const&) = 0;
  virtual std::size_t number_of_stacks() const = 0;
  virtual std::vector<std::string> stack_names() const = 0;
  virtual Stack::Shared stack(std::size_t index) const = 0;
  virtual Stack::Shared stack(std::string const& name) const = 0;
};

/// One measurement document of the host.
struct Measurement {
  typedef boost::shared_ptr<Measurement> Shared;

  virtual ~Measurement() {}

  virtual std::string name() const = 0;
  virtual int number_of_configurations() const = 0;
  virtual std::vector<std::string> configuration_names() const = 0;
  virtual Configuration::Shared active_configuration() const = 0;
  virtual Configuration::Shared configuration(int index) const = 0;
  virtual Configuration::Shared configuration(std::string const& name) const = 0;
  virtual void activate(Configuration::Shared that) = 0;
  /// A new configuration made from `that`.
  virtual Configuration::Shared clone(Configuration::Shared that) = 0;
  virtual void remove(Configuration::Shared that) = 0;
  virtual Json::Value parameter(std::string const& at) const = 0;
  virtual void set_parameter(std::string const& at, Json::Value const&) = 0;
  virtual Json::Object parameters() const = 0;
  virtual void set_parameters(Json::Object const&) = 0;
  virtual std::size_t number_of_stacks() const = 0;
  virtual std::vector<std::string> stack_names() const = 0;
  virtual Stack::Shared stack(std::size_t index) const = 0;
  virtual Stack::Shared stack(std::string const& name) const = 0;
  /// A new stack of the element type `type` (a Remote::Type code) and the given sizes.
  virtual Stack::Shared create_stack(int type, std::vector<std::size_t> const& sizes) = 0;
  virtual void update() = 0;
  virtual void save_as(std::string const& path, bool compression = true) = 0;
};

/// The host application itself. Besides its remote operations it records the name of the host
/// it was reached on; that name is local only: setting it neither sends anything nor reconnects.
struct Orrery {
  virtual ~Orrery() {}

  virtual std::string version() const = 0;
  virtual Json::Object device_drivers() const = 0;
  virtual Json::Value parameter(std::string const& path) const = 0;
  virtual void set_parameter(std::string const& path, Json::Value const& value) = 0;
  virtual Json::Object parameters() const = 0;
  virtual void set_parameters(Json::Object const& parameters) = 0;
  virtual std::vector<std::string> measurement_names() const = 0;
  virtual Measurement::Shared active_measurement() const = 0;
  virtual Measurement::Shared measurement(std::string const& name) const = 0;
  virtual Measurement::Shared create_measurement() = 0;
  /// Opens the measurement file at `path`.
  virtual Measurement::Shared open(std::string const& path) = 0;
  virtual void activate(Measurement::Shared that) = 0;
  virtual void start(Measurement::Shared that) = 0;
  virtual void pause(Measurement::Shared that) = 0;
  virtual void stop(Measurement::Shared that) = 0;
  virtual void close(Measurement::Shared that) = 0;
  virtual Stack::Shared active_stack() const = 0;
  /// Subscribes `to` to the begin of measurements; `flag` goes to the host unchanged.
  virtual void connect_begin(Vorn::Slot<void()>::Shared to, int flag) = 0;
  virtual void disconnect_begin(Vorn::Slot<void()>::Shared, int flag) = 0;
  /// Subscribes `to` to the end of measurements; `flag` goes to the host unchanged.
  virtual void connect_end(Vorn::Slot<void()>::Shared to, int flag) = 0;
  virtual void disconnect_end(Vorn::Slot<void()>::Shared, int flag) = 0;

  /// The host name the connection was made to (empty until set).
  std::string host() const { return host_; }
  void set_host(std::string const& host) { host_ = host; }

  std::string host_;
};

}  // namespace Remote
