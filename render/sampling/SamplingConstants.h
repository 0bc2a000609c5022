#pragma once

// The single-precision constants every sampling and lighting computation shares, so that
// tables built in one place and inverted in another agree to the last bit.
namespace Corvane::Render {

constexpr float Pi = 3.1415927f;
constexpr float TwoPi = 6.2831855f;
constexpr float HalfPi = 1.5707964f;
constexpr float InvTwoPiSquared = 0.050660588f;

}
