#pragma once

namespace host {

// The host's one-time set-up, run before the first control of the program exists.
void initCommonControls();

} // namespace host
