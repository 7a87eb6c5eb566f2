#include "pipeline/fixed_decimal.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

// Digits of |value| with `precision` decimals, correctly rounded by to_chars.
std::string fixedDigits(double value, int precision)
{
    std::string buffer(400 + precision, '\0');
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, precision);
    buffer.resize(result.ptr - buffer.data());
    return buffer;
}

// True when the exact value's digits after `decimals` are at least one half. `guarded` is the
// value written with 25 more decimals than kept.
bool tailRoundsUp(double value, int decimals, const std::string &guarded)
{
    constexpr int Guard = 25;
    const std::string tail = guarded.substr(guarded.size() - Guard);
    if (tail[0] != '5' || tail.find_first_not_of('0', 1) != std::string::npos)
        return tail[0] >= '5';
    // Looks like a tie after rounding to the guard digits: look at every digit of the exact value.
    const std::string exact = fixedDigits(value, 1100);
    const auto point = exact.find('.');
    return exact[point + 1 + decimals] >= '5';
}

} // namespace

QString formatFixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString::number(value);
    const bool negative = std::signbit(value) && value != 0.0;
    const double magnitude = std::fabs(value);
    // Truncated digits, then the half-up decision on the exact remainder.
    const std::string guarded = fixedDigits(magnitude, decimals + 25);
    std::string digits = guarded.substr(0, guarded.size() - 25);
    if (decimals == 0 && !digits.empty() && digits.back() == '.')
        digits.pop_back();
    if (tailRoundsUp(magnitude, decimals, guarded)) {
        int i = int(digits.size()) - 1;
        for (; i >= 0; --i) {
            if (digits[i] == '.')
                continue;
            if (digits[i] == '9') {
                digits[i] = '0';
                continue;
            }
            ++digits[i];
            break;
        }
        if (i < 0)
            digits.insert(digits.begin(), '1');
    }
    QString out = QString::fromLatin1(digits.data(), qsizetype(digits.size()));
    return negative ? QStringLiteral("-") + out : out;
}
