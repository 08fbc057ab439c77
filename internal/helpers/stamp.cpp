#include "internal/helpers/stamp.h"

namespace quorvalent::helpers {

std::string UploadStamp(const Instant& t) {
    // FormatTime gives "YYYY-MM-DD HH:MM:SS" of the wall clock; at offset 0 that is UTC.
    std::string s = FormatTime(Instant{t.tp, std::chrono::seconds{0}});
    for (char& c : s)
        if (c == ' ' || c == ':') c = '-';
    return s;
}

std::string UploadStamp() { return UploadStamp(NowUTC()); }

}  // namespace quorvalent::helpers
