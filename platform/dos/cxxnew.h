// The types of the library's operator new and delete forms (<new> is the C++
// library's, which there is none of).
#ifndef PLATFORM_DOS_CXXNEW_H
#define PLATFORM_DOS_CXXNEW_H

namespace std {
enum class align_val_t : __SIZE_TYPE__ {};
struct nothrow_t {
    explicit nothrow_t() = default;
};
}  // namespace std

#endif
