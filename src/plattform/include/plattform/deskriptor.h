#pragma once
// Owns a file descriptor and closes it on every way out of a scope, so that a failed
// allocation or an early return never leaves one open.
#include <unistd.h>

namespace plattform {

class Deskriptor {
public:
    explicit Deskriptor(int fd) : fd_(fd) {}
    ~Deskriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Deskriptor(const Deskriptor&) = delete;
    Deskriptor& operator=(const Deskriptor&) = delete;
    // The descriptor, or the negative value the failed open returned.
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

} // namespace plattform
