// DateProvider: where the heartbeat controller gets today's date, as UTC
// "YYYY-MM-DD" text that orders chronologically byte by byte.
#ifndef ORVELLA_APP_CORE_DATE_PROVIDER_H_
#define ORVELLA_APP_CORE_DATE_PROVIDER_H_

#include <cstdint>
#include <string>

namespace firebase {
namespace heartbeat {

// A date source. Never destroyed through this type.
class DateProvider {
 public:
  virtual std::string CurrentDate() const = 0;

 protected:
  ~DateProvider() = default;
};

// Today's date from the system clock, broken down as UTC; digits only, so the
// text does not depend on the locale. Stateless; any thread.
class DateProviderImpl final : public DateProvider {
 public:
  std::string CurrentDate() const override;
};

// The current calendar time in whole seconds since 1970-01-01 UTC.
int64_t CurrentCalendarTime();
// The UTC date of |seconds| since 1970-01-01 as "YYYY-MM-DD".
std::string UtcDateOf(int64_t seconds);

}  // namespace heartbeat
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_DATE_PROVIDER_H_
