/*
 * Works out whether the page should skip `system-ui`: GTK's font name is cut down to a family,
 * fontconfig is asked whether that family is installed, and a style rule is returned only if it is
 * not. Without GTK settings there is no rule either.
 */
#include "desktop-app/shell/interface_font.h"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>

namespace shell {
namespace {

template <typename T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
using PatternPtr = std::unique_ptr<FcPattern, FreeWith<FcPattern, FcPatternDestroy>>;
using ObjectSetPtr = std::unique_ptr<FcObjectSet, FreeWith<FcObjectSet, FcObjectSetDestroy>>;
using FontSetPtr = std::unique_ptr<FcFontSet, FreeWith<FcFontSet, FcFontSetDestroy>>;

}  // namespace

std::string SystemUiFamily(std::string_view font_name) {
  if (font_name.empty()) return "Sans";
  // Without a space rfind gives npos, which min turns into the full length: "Cantarell" stays
  // whole, while "Adwaita Sans 11" is cut at 12.
  return std::string(font_name.substr(0, std::min(font_name.rfind(' '), font_name.size())));
}

bool FamilyInstalled(std::string_view family) {
  if (family.empty()) return false;
  // A string_view need not end in a NUL, which fontconfig expects.
  const std::string name(family);
  PatternPtr pattern(FcPatternCreate());
  if (!pattern || FcPatternAddString(pattern.get(), FC_FAMILY,
                                     reinterpret_cast<const FcChar8*>(name.c_str())) == FcFalse) {
    return false;
  }
  // Listing (unlike matching) applies no configuration: only fonts whose
  // own family is this name are listed, never the fonts an alias stands for.
  ObjectSetPtr objects(FcObjectSetBuild(FC_FAMILY, nullptr));
  FontSetPtr fonts(FcFontList(nullptr, pattern.get(), objects.get()));
  return fonts && fonts->nfont > 0;
}

std::string InterfaceFontStyleSheet() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return "";
  char* font_name = nullptr;
  // GTK hands out a copy, freed once the family has been taken from it.
  g_object_get(settings, "gtk-font-name", &font_name, nullptr);
  const std::string family = SystemUiFamily(font_name != nullptr ? font_name : "");
  g_free(font_name);
  if (FamilyInstalled(family)) return "";
  return std::string(":root { ") + kInterfaceFontProperty + ": sans-serif; }";
}

}  // namespace shell
