/*
 * Checks fw::app_data_dir, which puts the app's id under XDG_DATA_HOME, or under .local/share in
 * HOME when that variable is of no use. ScopedEnv sets the variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "framework/paths.hpp"

namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied, because the setenv or unsetenv below may invalidate the pointer from getenv.
            old_ = old;
        }
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AppDataDir, UsesXdgDataHomeWhenAbsolute) {
    ScopedEnv xdg("XDG_DATA_HOME", "/tmp/data");
    EXPECT_EQ(fw::app_data_dir("com.example.app"), "/tmp/data/com.example.app");
}

TEST(AppDataDir, FallsBackToLocalShareUnderHome) {
    ScopedEnv home("HOME", "/home/someone");
    // Unset, empty and relative values all lead to the fallback.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        ScopedEnv data("XDG_DATA_HOME", xdg);
        EXPECT_EQ(fw::app_data_dir("id"), "/home/someone/.local/share/id");
    }
}

}  // namespace
