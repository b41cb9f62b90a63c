#include "tarvex/review/ChangeReview.h"

#include "platform/base/DateTime.h"

namespace tolva::tarvex {

db::Date Today()
{
    const base::DateParts d = base::DecodeDate(base::Date());
    return {d.Year, d.Month, d.Day};
}

ReviewResult ShowChangeReview(db::Database&, const db::Date&, vcl::Component*) { return {}; }

}  // namespace tolva::tarvex
