/*
 * Builds a pugixml tree from the live model and returns its print as a string. Settings, folders,
 * cursor and view are turned into text by the value helpers; tracks and sections write their own
 * attributes, and the selection marks are added after them. The model is read as it stands at the
 * call, so a text to be compared with this one must be taken with no change in between. The order
 * in which nodes and attributes are appended is the order printed.
 */
#pragma once
// The project as one pugixml document, printed by pugixml: each track and section fills its
// element through its pugixml form, the way projects were saved before they were printed as they
// are walked. The saved text must equal it byte for byte.
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"

#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <utility>

// Inline lets several test sources include this header without defining the function twice.
inline std::string WholeProjectDocument() {
    pugi::xml_document doc;
    // With a declaration node in the tree, pugixml prints this one and does not add its own.
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("ClipmereProject");
    root.append_attribute("Version") = "1.12";
    const ProjectSettings& p = ::Project();
    pugi::xml_node settings = root.append_child("Settings");
    pugi::xml_node audio = settings.append_child("Audio");
    SetAttribute(audio, "Volume", FloatToText(p.volume, 6));
    SetAttribute(audio, "Channels", IntToText(p.channels));
    pugi::xml_node video = settings.append_child("Video");
    SetAttribute(video, "AspectRatio", FloatToText(p.aspectRatio, 6));
    SetAttribute(video, "ImageDuration", TicksToPreciseText(p.imageDuration));
    SetAttribute(video, "AspectCorrection", BoolToOnOff(p.aspectCorrection));
    pugi::xml_node folders = root.append_child("Folders");
    for (const auto& [name, folder] :
         {std::pair{"Video", p.videoFolder}, std::pair{"Audio", p.audioFolder},
          std::pair{"Image", p.imageFolder}})
        folders.append_child(name).text().set(ToXml(folder).c_str());
    pugi::xml_node state = root.append_child("State");
    pugi::xml_node cursor = state.append_child("Cursor");
    SetAttribute(cursor, "Start", TicksToPreciseText(GetCursorRange().start));
    SetAttribute(cursor, "Finish", TicksToPreciseText(GetCursorRange().end));
    pugi::xml_node view = state.append_child("View");
    SetAttribute(view, "Start", TicksToPreciseText(GetViewRange().start));
    SetAttribute(view, "Finish", TicksToPreciseText(GetViewRange().end));
    pugi::xml_node tracks = root.append_child("Tracks");
    for (Track* track : TrackList()) {
        pugi::xml_node t = tracks.append_child("Track");
        track->WriteXml(t);
        // The mark is written only when it applies; there is no "No" for the other tracks.
        if (SelectedTrack() == track) SetAttribute(t, "Selected", L"Yes");
        // Appended even when the track has no sections, so the element is there for an empty track
        // too.
        pugi::xml_node sections = t.append_child("Sections");
        for (Section* section : track->Sections()) {
            pugi::xml_node s = sections.append_child("Section");
            section->WriteXml(s);
            if (IsSelected(section)) SetAttribute(s, "Selected", L"Yes");
        }
    }
    std::ostringstream out;
    // The two blanks are the indent for each level, and the default format writes no byte order
    // mark.
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}
