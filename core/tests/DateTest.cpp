/*
 * Checks Date against known values, from calendar day numbers through times of day to the position
 * of the sun. Set combines a day number with a time offset, and the sun functions work from the
 * date it stored, so each sun test calls Set first. Angles are in degrees, with azimuth 180 due
 * south.
 */
#include "core/Date.h"

#include <gtest/gtest.h>

#include <cmath>

using Corvane::Date;

TEST(Date, JulianDayNumbers)
{
    struct Case {
        int year, month, day;
        int32_t jdn;
    };
    // The calendar changes between two of these rows: 4 October 1582 is followed directly by 15
    // October, so their numbers differ by one.
    const Case cases[] = {
        {2000, 1, 1, 2451545},
        {1582, 10, 15, 2299161},
        {1582, 10, 4, 2299160},
        {1970, 1, 1, 2440588},
        {2000, 3, 1, 2451605}, // after a Gregorian leap day
        {1900, 3, 1, 2415080}, // 1900 is no Gregorian leap year
        {-4712, 1, 1, 0},      // the epoch, Julian calendar
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Date::ComputeJulianDateNumber(c.year, c.month, c.day), c.jdn)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(Date, TimeOffsetsAndSet)
{
    // Julian days begin at noon, so midnight lies half a day before the day's number.
    EXPECT_DOUBLE_EQ(Date::ComputeTimeOffset(0, 0, 0, 0), -0.5);
    // 1 + 30/60 + 36/3600 = 1.51.
    EXPECT_DOUBLE_EQ(Date::ComputeDecimalHours(1, 30, 36), 1.51);
    Date d;
    d.Set(2000, 1, 1, 12, 0, 0, 0);
    EXPECT_DOUBLE_EQ(d.GetJulianDate(), 2451545.0);
    // The last argument is the offset from universal time in hours: 14:00 at offset 2 is the same
    // moment as 12:00 at 0.
    d.Set(2000, 1, 1, 14, 0, 0, 2);
    EXPECT_DOUBLE_EQ(d.GetJulianDate(), 2451545.0);
    // This overload takes the day number itself. 18:00 is six hours after noon, hence the extra
    // 0.25.
    d.Set(2451545, 18, 0, 0, 0);
    EXPECT_DOUBLE_EQ(d.GetJulianDate(), 2451545.25);
}

TEST(Date, SunPositionExamples)
{
    struct Case {
        int year;
        double latitude, longitude, azimuth, elevation;
    };
    // At the June solstice the sun stands about 23.44 degrees north, so its noon height is 90 -
    // 23.44 = 66.56 at the equator and 90 - 45 + 23.44 = 68.44 at latitude 45.
    const Case cases[] = {
        {2000, 0, 0, 1.05, 66.56},
        {2007, 45, 0, 178.94, 68.44},
    };
    for (const Case& c : cases) {
        Date d;
        d.Set(c.year, 6, 21, 12, 0, 0, 0);
        double azimuth = 0;
        double elevation = 0;
        d.GetSunPosition(c.latitude, c.longitude, azimuth, elevation);
        EXPECT_NEAR(azimuth, c.azimuth, 0.01) << c.year;
        EXPECT_NEAR(elevation, c.elevation, 0.01) << c.year;
    }
}

TEST(Date, SunIsBelowTheHorizonAtMidnight)
{
    Date d;
    d.Set(2010, 12, 21, 0, 0, 0, 0);
    double azimuth = 0;
    double elevation = 0;
    d.GetSunPosition(51.5, 0, azimuth, elevation);
    EXPECT_LT(elevation, -50.0);
    EXPECT_GE(azimuth, 0.0);
    EXPECT_LT(azimuth, 360.0);
}

TEST(Date, SunVectorIsUnitAndMatchesElevation)
{
    Date d;
    for (int hour = 0; hour < 24; hour += 5) {
        d.Set(2015, 3, 14, static_cast<float>(hour), 20, 0, 1);
        double azimuth = 0;
        double elevation = 0;
        d.GetSunPosition(48.1, 11.6, azimuth, elevation);
        const Corvane::Vector3f v = d.GetSunVector(48.1, 11.6);
        EXPECT_NEAR(v.Length(), 1.0f, 1e-6f);
        EXPECT_NEAR(v.z, std::sin(elevation * M_PI / 180.0), 1e-6);
        // x points south: the sun due south (azimuth 180) has positive x.
        EXPECT_NEAR(v.x, -std::cos(azimuth * M_PI / 180.0) * std::cos(elevation * M_PI / 180.0), 1e-6);
    }
}
