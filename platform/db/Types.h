#pragma once
// Plain value types of the database layer and the engine's SQL type codes.
#include <compare>
#include <cstdint>

namespace tolva::db {

struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    auto operator<=>(const Date&) const = default;
};

// Milliseconds are the precision the programs use; the engine stores tenths of milliseconds, which
// `tenthMillisecond` carries so that a value read and written back stays exactly what it was.
struct Time {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int tenthMillisecond = 0;  // 0..9, beyond `millisecond`
    auto operator<=>(const Time&) const = default;
};

struct Timestamp {
    Date date;
    Time time;
    auto operator<=>(const Timestamp&) const = default;
};

// The engine's described SQL type codes (without the "nullable" bit).
namespace sqltype {
constexpr int Varying = 448;
constexpr int Text = 452;
constexpr int Double = 480;
constexpr int Float = 482;
constexpr int Long = 496;
constexpr int Short = 500;
constexpr int Timestamp = 510;
constexpr int Blob = 520;
constexpr int DFloat = 530;
constexpr int Array = 540;
constexpr int Quad = 550;
constexpr int TypeTime = 560;
constexpr int TypeDate = 570;
constexpr int Int64 = 580;
constexpr int Boolean = 32764;
constexpr int Null = 32766;
}  // namespace sqltype

}  // namespace tolva::db
