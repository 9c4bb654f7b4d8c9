// The five feature slides shown above the progress footer while the
// installer works: a title column and a before/after comparison card.
#ifndef INSTALLER_MAKE_ASSETS_SLIDES_H_
#define INSTALLER_MAKE_ASSETS_SLIDES_H_

#include <wx/image.h>

namespace installer::artwork {

enum class Slide { kSkin, kBlemish, kReshape, kColor, kBackground };

// The slide picture, 744 x 435 logical pixels, at `scale`.
wxImage MakeSlide(Slide slide, double scale);

}  // namespace installer::artwork

#endif  // INSTALLER_MAKE_ASSETS_SLIDES_H_
