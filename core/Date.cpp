/*
 * Turns calendar dates and clock times into a Julian date in universal time and derives the sun's
 * direction from it. Both Set overloads end in one stored double, a whole day number plus the day
 * fraction from ComputeTimeOffset. GetSunPosition works from that value and the observer's
 * coordinates, and GetSunVector turns the two resulting angles into a vector.
 */
#include "core/Date.h"

#include <cmath>

namespace Corvane {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double Rad = 0.017453292519943295;
// Earth's mean radius over the astronomical unit.
constexpr double Parallax = 4.2587565907513806e-05;

}

// Years are counted from March so that the leap day falls at the end, which is why January and
// February belong to the year before. For 2000-01-01, a is 1, y is 6799 and m is 10; j comes to
// 2451558, and the Gregorian correction 16 - 67 + 38 brings it to 2451545.
int32_t Date::ComputeJulianDateNumber(int year, int month, int day)
{
    const int a = (14 - month) / 12;
    const int y = year + 4800 - a;
    const int m = month + 12 * a - 3;
    const int j = day + (153 * m + 2) / 5 + 365 * y + y / 4 - 32083;
    if (j > 2299161) {
        return j + y / 400 - y / 100 + 38;
    }
    return j;
}

double Date::ComputeDecimalHours(float hours, float minutes, float seconds)
{
    return (static_cast<double>(seconds) / 60.0 + minutes) / 60.0 + hours;
}

double Date::ComputeTimeOffset(float hours, float minutes, float seconds, float timeZone)
{
    // Julian days begin at noon, hence the half day taken off: 14:00 in zone +2 gives 0, and
    // midnight universal time gives -0.5.
    return (ComputeDecimalHours(hours, minutes, seconds) - timeZone) / 24.0 - 0.5;
}

void Date::Set(int year, int month, int day, float hours, float minutes, float seconds, float timeZone)
{
    _julianDate = ComputeJulianDateNumber(year, month, day) + ComputeTimeOffset(hours, minutes, seconds, timeZone);
}

void Date::Set(int32_t julianDayNumber, float hours, float minutes, float seconds, float timeZone)
{
    _julianDate = julianDayNumber + ComputeTimeOffset(hours, minutes, seconds, timeZone);
}

void Date::GetSunPosition(double latitude, double longitude, double& azimuth, double& elevation) const
{
    const double n = _julianDate - 2451545.0;
    // Adding half a day moves the day's start from noon to midnight, so the fraction gives
    // universal hours.
    const double shifted = _julianDate + 0.5;
    const double decimalHours = (shifted - std::trunc(shifted)) * 24.0;

    const double omega = 2.1429 - 0.0010394594 * n;
    const double meanLongitude = 4.895063 + 0.017202791698 * n;
    const double meanAnomaly = 6.24006 + 0.0172019699 * n;
    const double eclipticLongitude = meanLongitude + 0.03341607 * std::sin(meanAnomaly) +
                                     0.00034894 * std::sin(2.0 * meanAnomaly) - 0.0001134 -
                                     0.0000203 * std::sin(omega);
    const double obliquity = 0.4090928 - 6.214e-9 * n + 0.0000396 * std::cos(omega);

    double rightAscension = std::atan2(std::cos(obliquity) * std::sin(eclipticLongitude), std::cos(eclipticLongitude));
    if (rightAscension < 0.0) {
        rightAscension += 2.0 * Pi;
    }
    const double declination = std::asin(std::sin(obliquity) * std::sin(eclipticLongitude));

    const double gmst = 6.6974243242 + 0.0657098283 * n + decimalHours;
    // Sidereal time is in hours of 15 degrees each; longitude is added in degrees, east positive.
    const double lmst = (gmst * 15.0 + longitude) * Rad;
    const double hourAngle = lmst - rightAscension;

    const double phi = latitude * Rad;
    // Rounding can push the cosine a hair past 1 with the sun at the zenith or nadir.
    const double cosZenith = std::cos(phi) * std::cos(hourAngle) * std::cos(declination) +
                             std::sin(declination) * std::sin(phi);
    double zenith = std::acos(std::fmax(-1.0, std::fmin(1.0, cosZenith)));
    double az = std::atan2(-std::sin(hourAngle),
                           std::tan(declination) * std::cos(phi) - std::sin(phi) * std::cos(hourAngle));
    if (az < 0.0) {
        az += 2.0 * Pi;
    }
    azimuth = az / Rad;

    // Parallax lowers the sun slightly, by about 0.0024 degrees at the horizon.
    zenith += Parallax * std::sin(zenith);
    elevation = 90.0 - zenith / Rad;
}

Vector3f Date::GetSunVector(double latitude, double longitude) const
{
    double azimuth = 0.0;
    double elevation = 0.0;
    GetSunPosition(latitude, longitude, azimuth, elevation);
    const double a = azimuth * Rad;
    const double e = elevation * Rad;
    return {static_cast<float>(-std::cos(a) * std::cos(e)), static_cast<float>(std::sin(a) * std::cos(e)),
            static_cast<float>(std::sin(e))};
}

}
