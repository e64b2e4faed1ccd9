// Configuration.i -- the class Configuration: one configuration of a host measurement.
%shared_ptr(Remote::Configuration)
VELUM_REMOTE_OBJECT(Configuration)
VELUM_HOST_ARGUMENT(Configuration)

namespace Remote {

%feature("docstring") Configuration "Remote::Configuration";
%nodefaultctor Configuration;

struct Configuration {
  typedef boost::shared_ptr< Configuration > Shared;

  virtual ~Configuration();
  virtual std::string name() const = 0;
  virtual Json::Value parameter(std::string const& at) const = 0;
  virtual void set_parameter(std::string const& at, Json::Value const&) = 0;
  virtual Json::Object parameters() const = 0;
  virtual void set_parameters(Json::Object const&) = 0;
  virtual std::size_t number_of_stacks() const = 0;
  virtual std::vector< std::string > stack_names() const = 0;
  virtual Stack::Shared stack(std::size_t index) const = 0;
  virtual Stack::Shared stack(std::string const& name) const = 0;
};

}  // namespace Remote
