// A process locale that writes numbers with a decimal comma, for the code that must read and write
// numbers the C way whatever the process's locale says. The German locale is compiled for the test
// with localedef into a scratch folder (LOCPATH), so the machine needs only the locale sources of
// Debian's `locales`; the locale and LOCPATH as they were come back when the object ends.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/temp_home.hpp"

namespace tallyra::test {

class DecimalCommaLocale {
  public:
    DecimalCommaLocale() {
        const std::filesystem::path compiled = dir_.path() / "de_DE.UTF-8";
        const std::string command = "localedef -i de_DE -f UTF-8 '" + compiled.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 || !std::filesystem::exists(compiled / "LC_NUMERIC"))
            throw std::runtime_error("localedef could not compile de_DE.UTF-8 (Debian's locales package)");
        if (const char* old = std::getenv("LOCPATH")) old_locpath_ = old;
        old_locale_ = std::setlocale(LC_ALL, nullptr);
        ::setenv("LOCPATH", dir_.path().c_str(), 1);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8") || std::string(std::localeconv()->decimal_point) != ",") {
            restore();
            throw std::runtime_error("the process did not take the locale de_DE.UTF-8");
        }
    }
    ~DecimalCommaLocale() { restore(); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  private:
    void restore() {
        std::setlocale(LC_ALL, old_locale_.c_str());
        if (old_locpath_)
            ::setenv("LOCPATH", old_locpath_->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }

    TempDir dir_;
    std::string old_locale_;
    std::optional<std::string> old_locpath_;
};

}  // namespace tallyra::test
