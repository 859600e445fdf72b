#pragma once
// Sets (or, with nullptr, removes) an environment variable for one scope and puts the
// old value back afterwards.
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/utf8_path.h"

namespace lumaret::test {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) {
#ifdef _WIN32
        // The wide environment is the one the program reads; an empty value removes.
        _wputenv_s(wideFromUtf8(name_).c_str(), wideFromUtf8(value ? value : "").c_str());
#else
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace lumaret::test
