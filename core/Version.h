#pragma once

// The banner strings that name this build of the SDK.
extern "C" {
const char* GetCorvaneVersionString();
const char* GetCorvaneCopyrightString();
}
