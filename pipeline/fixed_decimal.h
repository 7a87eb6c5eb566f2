#pragma once
#include <QString>

// value written with exactly `decimals` digits after a "." in plain notation, rounded to the
// nearest such decimal of the double's exact value, an exact tie going up (1.25 -> "1.3").
QString formatFixed(double value, int decimals);
