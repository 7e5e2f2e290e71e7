// The desktop's interface font as the page names it. The page asks for
// `system-ui` first, which WebKit takes to be the family of GTK's
// "gtk-font-name". WebKit looks a family up once for every size and weight
// the page draws, and each lookup walks the whole font configuration
// (every alias of the family); where the desktop names a font that is not
// installed (GTK's own default "Sans", or a desktop's font on a system with
// only its base fonts) every one of those lookups fails before the page's
// next family is tried, and the first screen pays for its fonts twice to
// end up with that next family anyway. Where that is so, the shell tells
// the page to name its next family straight away.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_INTERFACE_FONT_H_
#define CORVAMESH_DESKTOP_APP_SHELL_INTERFACE_FONT_H_

#include <string>
#include <string_view>

namespace shell {

// The custom property the page reads for its interface font; unset, the
// page names `system-ui`.
inline constexpr char kInterfaceFontProperty[] = "--corva-interface-font";

// The family WebKit asks for when the page names `system-ui`, from GTK's
// "gtk-font-name": the name without its last word, the size ("Cantarell
// 11" is "Cantarell"; a style word stays, as WebKit keeps it), and "Sans"
// where no name is set.
std::string SystemUiFamily(std::string_view font_name);

// Whether fonts of `family` are installed under that very name (compared
// as fontconfig compares family names, without regard to case). Aliases
// such as "Sans" or "sans-serif" are no family of their own.
bool FamilyInstalled(std::string_view family);

// The user style sheet for the page when the family of the desktop's
// interface font is not installed: the page then names the generic
// sans-serif in its place, the font WebKit would end with anyway. Empty
// when it is installed, so that the page keeps `system-ui`. Main thread,
// once GTK is initialised.
std::string InterfaceFontStyleSheet();

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_INTERFACE_FONT_H_
