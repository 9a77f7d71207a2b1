// A track a command adds on the way (paste, adding media, drops): the record lives with the
// track edits (project/edits/tracks.h); here the window lays the rows out.
#include "project/edits/tracks.h"
#include "project/track.h"
#include "shell/mainform.h"
#include "shell/tracknew.h"

Track* AddTrackWithUndo(TCMMainForm& form, int index) {
    Track* added = Edits::AddTrackOnTheWay(index);
    form.LayoutTrackRows();
    return added;
}
