// Orrery.i -- the class Orrery: the host application, over a connection or in-process.
%shared_ptr(Remote::Orrery)
VELUM_REMOTE_OBJECT(Orrery)
VELUM_FILE_PATH(Remote::Orrery::open, arg2)

// A callable becomes the slot that the same callable always yields.
%typemap(in) Vorn::Slot< void () >::Shared {
  VELUM_GUARD($1 = Velum::to_slot($input))
}

namespace Remote {

%feature("docstring") Orrery "Remote::Orrery";
// Constructed by the two forms below: connecting, or taking the host's in-process object.
%feature("notabstract") Orrery;

struct Orrery {
  virtual ~Orrery();
  std::string host() const;
  void set_host(std::string const& host);
  virtual std::string version() const = 0;
  virtual Json::Object device_drivers() const = 0;
  virtual Json::Value parameter(std::string const& path) const = 0;
  virtual void set_parameter(std::string const& path, Json::Value const& value) = 0;
  virtual Json::Object parameters() const = 0;
  virtual void set_parameters(Json::Object const& parameters) = 0;
  virtual std::vector< std::string > measurement_names() const = 0;
  virtual Measurement::Shared active_measurement() const = 0;
  virtual Measurement::Shared measurement(std::string const& name) const = 0;
  virtual Measurement::Shared create_measurement() = 0;
  virtual Measurement::Shared open(std::string const& path) = 0;
  virtual void activate(Measurement::Shared that) = 0;
  virtual void start(Measurement::Shared that) = 0;
  virtual void pause(Measurement::Shared that) = 0;
  virtual void stop(Measurement::Shared that) = 0;
  virtual void close(Measurement::Shared that) = 0;
  virtual Stack::Shared active_stack() const = 0;
  virtual void connect_begin(Vorn::Slot< void () >::Shared to, int flag) = 0;
  virtual void disconnect_begin(Vorn::Slot< void () >::Shared, int flag) = 0;
  virtual void connect_end(Vorn::Slot< void () >::Shared to, int flag) = 0;
  virtual void disconnect_end(Vorn::Slot< void () >::Shared, int flag) = 0;
};

%extend Orrery {
  Orrery() {
    if (Remote::Orrery* in_process = Velum::bridge_orrery()) return in_process;
    return Velum::create_orrery("localhost", Velum::report_error);
  }
  Orrery(std::string const& host) { return Velum::create_orrery(host, Velum::report_error); }

  void run(Remote::Measurement::Shared that) { Velum::run(*$self, that); }
}

}  // namespace Remote
