/*
 * Adds a font file's rules to fontconfig's current configuration, then turns a full face name into
 * a Pango description by passing the name through those rules and listing the installed fonts that
 * bear the result.
 */
#include "ZVFontLookup.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <mutex>

bool ZVLoadFontFile(const char* path)
{
    static std::once_flag once;
    static bool loaded = false;
    // The first call's path decides the outcome; later calls get that stored result, whatever path
    // they pass.
    std::call_once(once, [path] {
        loaded = FcInit() && path != nullptr &&
                 FcConfigParseAndLoad(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path), FcTrue);
    });
    return loaded;
}

PangoFontDescription* ZVFindPlatformFont(const char* fullName)
{
    if (fullName == nullptr || fullName[0] == '\0')
        return nullptr;
    FcConfig* config = FcConfigGetCurrent();
    FcPattern* request = FcPatternCreate();
    FcPatternAddString(request, FC_FULLNAME, reinterpret_cast<const FcChar8*>(fullName));
    // Substitution must come before the name is read back, since the rules may replace it.
    FcConfigSubstitute(config, request, FcMatchPattern);
    FcChar8* wanted = nullptr;
    PangoFontDescription* description = nullptr;
    if (FcPatternGetString(request, FC_FULLNAME, 0, &wanted) == FcResultMatch) {
        FcPattern* query = FcPatternCreate();
        FcPatternAddString(query, FC_FULLNAME, wanted);
        FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
        // FcFontList gives only fonts that match the query, not the nearest substitute, so a face
        // that is not installed ends in null.
        FcFontSet* found = FcFontList(config, query, fields);
        if (found != nullptr && found->nfont > 0)
            description = pango_fc_font_description_from_pattern(found->fonts[0], FALSE);
        if (found != nullptr)
            FcFontSetDestroy(found);
        FcObjectSetDestroy(fields);
        FcPatternDestroy(query);
    }
    // wanted points into request, so request must outlive the query built from it.
    FcPatternDestroy(request);
    return description;
}
