// Runs the caption editor on its own, for end-to-end checks under a display: shows the dialog
// (on a caption read from the "Section" element of an XML file when one is given) and, after
// OK, prints the caption's element to standard output. Exit code: 0 OK, 2 cancelled.
#include "captions/captionxml.h"
#include "captions/ui/captionform.h"

#include <QApplication>
#include <pugixml.hpp>

#include <iostream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TCaptionForm form(nullptr);
    if (argc > 1) {
        pugi::xml_document doc;
        if (!doc.load_file(argv[1])) {
            std::cerr << "cannot read " << argv[1] << "\n";
            return 1;
        }
        Cap cap(960, 540);
        ReadCaptionXml(doc.first_child(), cap);
        form.LoadCap(cap);
    }
    if (form.exec() != TBaseForm::kResultOk) return 2;
    pugi::xml_document out;
    WriteCaptionXml(out.append_child("Section"), form.GetCap());
    out.save(std::cout, "", pugi::format_raw | pugi::format_no_declaration);
    std::cout << "\nDisplayTime=" << form.DisplayTime() << "\n";
    return 0;
}
