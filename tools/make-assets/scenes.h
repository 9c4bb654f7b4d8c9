// Backdrops for the colour-grading and background-replacement slides.
#ifndef INSTALLER_MAKE_ASSETS_SCENES_H_
#define INSTALLER_MAKE_ASSETS_SCENES_H_

#include <wx/graphics.h>

namespace installer::artwork {

// A lake among misty ridges at golden hour, filling 0, 0, w, h.
void DrawLakeScene(wxGraphicsContext& gc, double w, double h);

// A dull indoor wall with a shelf and a doorway: the unedited backdrop.
void DrawPlainRoom(wxGraphicsContext& gc, double w, double h);

// A sunset coast with soft bokeh: the replacement backdrop.
void DrawSunsetCoast(wxGraphicsContext& gc, double w, double h);

// Flattens a graded picture: muted colour, low contrast, a grey-green cast.
void UngradeColours(wxImage& image);

}  // namespace installer::artwork

#endif  // INSTALLER_MAKE_ASSETS_SCENES_H_
