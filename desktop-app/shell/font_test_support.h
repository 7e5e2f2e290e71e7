// The tests' way to an installed font. Header-only: compiled into the
// tests, never into the program.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_FONT_TEST_SUPPORT_H_
#define CORVAMESH_DESKTOP_APP_SHELL_FONT_TEST_SUPPORT_H_

#include <fontconfig/fontconfig.h>

#include <string>

namespace shell::testing {

// The family of some installed font, as fontconfig lists it; empty when
// there is none.
inline std::string AnInstalledFontFamily() {
  FcPattern* all = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, all, objects);
  std::string family;
  FcChar8* name = nullptr;
  if (fonts != nullptr && fonts->nfont > 0 &&
      FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &name) == FcResultMatch) {
    family = reinterpret_cast<const char*>(name);
  }
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(all);
  return family;
}

}  // namespace shell::testing

#endif  // CORVAMESH_DESKTOP_APP_SHELL_FONT_TEST_SUPPORT_H_
