#pragma once
// Owns a file descriptor and closes it on every way out of a scope, so that a failed
// allocation or an early return never leaves one open. The one owner of descriptors in the
// program; directory streams get theirs beside it.
#include <dirent.h>
#include <expected>
#include <memory>

#include "plattform/fehler.h"

namespace plattform {

class Deskriptor {
public:
    Deskriptor() = default;
    explicit Deskriptor(int fd) : fd_(fd) {}
    ~Deskriptor();
    Deskriptor(Deskriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Deskriptor& operator=(Deskriptor&& o) noexcept;
    Deskriptor(const Deskriptor&) = delete;
    Deskriptor& operator=(const Deskriptor&) = delete;

    // The descriptor, or the negative value the failed open returned.
    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now. Failure: the system's; the descriptor is given up either way.
    [[nodiscard]] std::expected<void, Fehler> schliessen();

private:
    int fd_ = -1;
};

struct OrdnerSchliessen {
    void operator()(DIR* d) const;
};
// An open directory stream (`opendir`), closed when it goes.
using Ordnerstrom = std::unique_ptr<DIR, OrdnerSchliessen>;

} // namespace plattform
