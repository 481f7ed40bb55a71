#pragma once

namespace host {
class AboutBox;
}

namespace about {

// Shows the About box modally; the editor's text and selection are untouched.
void showAbout(host::AboutBox &box);

} // namespace about
