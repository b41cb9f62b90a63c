#include "tarvex/review/ChangeReview.h"

#include "platform/base/DateTime.h"

namespace tolva::tarvex {

ReviewResult ShowChangeReview(db::Database&, const db::Date&, vcl::Component*) { return {}; }

}  // namespace tolva::tarvex
