// decimal_comma_locale.h -- switches the global C and C++ locales to one whose decimal point is ",".
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string>

namespace vorn::test {

/// While it lives, the process runs under decimal-comma locales ("1,5" is one and a half): the C
/// locale is a German one, set with setlocale (an installed one when present, otherwise one
/// compiled with localedef into a temporary folder); the global C++ locale is the classic one
/// with German number punctuation (built in code: glibc's newlocale leaks under LOCPATH).
/// Restores everything when destroyed. Check active() and skip with reason() when it is not.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() : previous_c_(std::setlocale(LC_ALL, nullptr)), previous_cpp_() {
    if (const char* path = std::getenv("LOCPATH")) previous_locpath_ = path;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
      if (activate(name)) return;
    if (!compile() || !activate("de_DE.UTF-8"))
      reason_ = "no decimal-comma locale could be installed or made";
  }

  ~DecimalCommaLocale() {
    // LOCPATH goes first: glibc's setlocale leaks its copy of the path when it returns early.
    if (!folder_.empty()) {
      if (previous_locpath_.empty())
        unsetenv("LOCPATH");
      else
        setenv("LOCPATH", previous_locpath_.c_str(), 1);
    }
    std::setlocale(LC_ALL, previous_c_.c_str());
    std::locale::global(previous_cpp_);
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  bool active() const { return active_; }
  const std::string& reason() const { return reason_; }

 private:
  struct CommaPunctuation : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };

  bool activate(const char* name) {
    if (!std::setlocale(LC_ALL, name)) return false;
    std::locale::global(std::locale(std::locale::classic(), new CommaPunctuation));
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    std::ostringstream stream;
    stream << 1.5;
    active_ = std::string(text) == "1,5" && stream.str() == "1,5";
    return active_;
  }

  // Runs localedef (no shell) into a fresh temporary folder and points LOCPATH at it.
  bool compile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-locale-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return false;
    folder_ = pattern;
    const std::string target = folder_ + "/de_DE.UTF-8";
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    return setenv("LOCPATH", folder_.c_str(), 1) == 0;
  }

  std::string previous_c_;
  std::locale previous_cpp_;
  std::string previous_locpath_;
  std::string folder_;
  std::string reason_;
  bool active_ = false;
};

}  // namespace vorn::test
