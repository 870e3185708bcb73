#include "plattform/deskriptor.h"

#include <cerrno>
#include <unistd.h>

namespace plattform {

Deskriptor::~Deskriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Deskriptor& Deskriptor::operator=(Deskriptor&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

std::expected<void, Fehler> Deskriptor::schliessen() {
    if (fd_ < 0) return {};
    const int r = ::close(fd_);
    fd_ = -1;
    // A close interrupted by a signal has still released the descriptor on Linux.
    if (r == 0 || errno == EINTR) return {};
    return std::unexpected(Fehler::system(errno));
}

void OrdnerSchliessen::operator()(DIR* d) const {
    ::closedir(d);
}

} // namespace plattform
