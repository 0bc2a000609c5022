#pragma once

class MgrConfig;

// The render server's option table (the folder options are MgrPath's). False when a definition
// was refused.
bool DefineServerOptions(MgrConfig* config);
