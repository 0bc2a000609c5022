#pragma once

#include "core/Vector.h"

#include <cstdint>

namespace Corvane {

// One instant as a Julian date (days; whole at noon universal time), with the sun's position
// for an observer. Time-zone offsets are the hours added to universal time to get local time.
class Date
{
public:
    Date() = default;
    virtual ~Date() {}

    // Julian-calendar dates up to 1582-10-04, Gregorian dates after.
    static int32_t ComputeJulianDateNumber(int year, int month, int day);
    static double ComputeDecimalHours(float hours, float minutes, float seconds);
    static double ComputeTimeOffset(float hours, float minutes, float seconds, float timeZone);

    void Set(int year, int month, int day, float hours, float minutes, float seconds, float timeZone);
    void Set(int32_t julianDayNumber, float hours, float minutes, float seconds, float timeZone);
    double GetJulianDate() const { return _julianDate; }

    // Degrees; azimuth from north towards east (0 to 360), elevation above the horizon with
    // the parallax correction.
    void GetSunPosition(double latitude, double longitude, double& azimuth, double& elevation) const;
    // Unit vector to the sun with x south, y east, z up.
    Vector3f GetSunVector(double latitude, double longitude) const;

protected:
    // J2000.0 until the first Set.
    double _julianDate = 2451545.0;
};

}
