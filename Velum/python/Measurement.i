// Measurement.i -- the class Measurement: one measurement document of the host.
%shared_ptr(Remote::Measurement)
VELUM_REMOTE_OBJECT(Measurement)
VELUM_HOST_ARGUMENT(Measurement)
VELUM_FILE_PATH(Remote::Measurement::save_as, arg2)

namespace Remote {

%feature("docstring") Measurement "Remote::Measurement";
%nodefaultctor Measurement;

struct Measurement {
  typedef boost::shared_ptr< Measurement > Shared;

  virtual ~Measurement();
  virtual std::string name() const = 0;
  virtual int number_of_configurations() const = 0;
  virtual std::vector< std::string > configuration_names() const = 0;
  virtual Configuration::Shared active_configuration() const = 0;
  virtual Configuration::Shared configuration(int index) const = 0;
  virtual Configuration::Shared configuration(std::string const& name) const = 0;
  virtual void activate(Configuration::Shared that) = 0;
  virtual Configuration::Shared clone(Configuration::Shared that) = 0;
  virtual void remove(Configuration::Shared that) = 0;
  virtual Json::Value parameter(std::string const& at) const = 0;
  virtual void set_parameter(std::string const& at, Json::Value const&) = 0;
  virtual Json::Object parameters() const = 0;
  virtual void set_parameters(Json::Object const&) = 0;
  virtual std::size_t number_of_stacks() const = 0;
  virtual std::vector< std::string > stack_names() const = 0;
  virtual Stack::Shared stack(std::size_t index) const = 0;
  virtual Stack::Shared stack(std::string const& name) const = 0;
  virtual Stack::Shared create_stack(int type, std::vector< std::size_t > const& sizes) = 0;
  virtual void update() = 0;
  virtual void save_as(std::string const& path, bool compression = true) = 0;
};

}  // namespace Remote
