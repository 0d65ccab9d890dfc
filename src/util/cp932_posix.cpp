// Code page 932 through iconv ("CP932").

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "util/cp932.hpp"
#include "util/text.hpp"

namespace util {

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle open_iconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as -1, not null, so the test comes before the handle is wrapped;
  // otherwise the closer would run on an invalid descriptor.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
  }
  return IconvHandle(cd);
}

}  // namespace

struct Cp932Encoder::State {
  IconvHandle cd = open_iconv("CP932", "UTF-8");
};

Cp932Encoder::Cp932Encoder() : state_(std::make_unique<State>()) {}
Cp932Encoder::~Cp932Encoder() = default;

// Converts into a small buffer and counts the bytes written there: the three UTF-8 bytes of U+3042
// give 2.
std::size_t Cp932Encoder::length(std::string_view one_char) {
  iconv_t cd = static_cast<iconv_t>(state_->cd.get());
  char* in = const_cast<char*>(one_char.data());
  std::size_t in_left = one_char.size();
  char buf[8];
  char* o = buf;
  std::size_t o_left = sizeof buf;
  if (iconv(cd, &in, &in_left, &o, &o_left) == static_cast<std::size_t>(-1)) {
    // Puts the shared converter back into its initial state, so a failed character cannot affect
    // the next call.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return 0;
  }
  return static_cast<std::size_t>(o - buf);
}

std::string decode_cp932_escaped(std::string_view bytes) {
  IconvHandle cd = open_iconv("UTF-8", "CP932");
  std::string out;
  std::size_t i = 0;
  char buf[256];
  while (i < bytes.size()) {
    char* in = const_cast<char*>(bytes.data() + i);
    std::size_t in_left = bytes.size() - i;
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t rc = iconv(static_cast<iconv_t>(cd.get()), &in, &in_left, &o, &o_left);
    // Saved at once, since the append below may allocate and change errno.
    int err = errno;
    out.append(buf, static_cast<std::size_t>(o - buf));
    // Moves to the first byte not yet converted; with 10 bytes in all and 4 left, i becomes 6.
    i = bytes.size() - in_left;
    if (rc == static_cast<std::size_t>(-1)) {
      // Only the output buffer was full: its content is already in out, so conversion goes on from
      // i.
      if (err == E2BIG) continue;
      // EILSEQ or an incomplete sequence at the end: escape one byte.
      append_hex_escape(out, static_cast<unsigned char>(bytes[i]));
      ++i;
      iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace util
