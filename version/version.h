// The provider's version text.
#ifndef VERSION_VERSION_H_
#define VERSION_VERSION_H_

namespace version {
inline constexpr const char* ProviderVersion = "1.0.0";
}  // namespace version

#endif  // VERSION_VERSION_H_
