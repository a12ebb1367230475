// A damaged ".kvl" binary log opened in the log viewer's document model,
// with every column and filter switch flipped so each text build runs over
// the records read.
#include "FuzzSupport.h"
#include "LogViewer/LogDocumentModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kvfuzz::InputFile file("damaged.kvl");
    const std::string& path = file.write(data, size);
    kivora::logviewer::LogDocumentModel model(64 * 1024);
    if (!model.open(path))
        return 0;
    for (int s = 0; s <= int(kivora::logviewer::SW_ERROR_MESSAGES); ++s)
        model.toggle(kivora::logviewer::LogSwitch(s));
    (void)model.text().size();
    return 0;
}
