#pragma once
// The program's texts, by their resource number.
#include <QString>

namespace parvane {

// The text of string id, or an empty text for an unknown id.
QString Str(int id);

// The notice when calls to the service time out.
inline constexpr const char* kNotAnswering = "The Tonquil service is not answering";
// The notice when the service answers again after calls that it did not
// answer in time; %1 lists them.
inline constexpr const char* kLateCalls =
    "The Tonquil service answers again. It may have carried out late what it did not answer in time: %1";
// No program of the desktop opened a file or a page; %1 is where it is.
inline constexpr const char* kFileNotOpened =
    "No program could be found to open the file. It is here: %1";
inline constexpr const char* kPageNotOpened =
    "No web browser could be found to open the page. Its address is: %1";
// Making the product's device the default output did not work.
inline constexpr const char* kDefaultOutputFailed =
    "Tonquil Audio Device could not be made the default output. Please choose it as the default output in the "
    "sound settings of your desktop.";
// The wait window of a settings update that takes a while (devices settle).
inline constexpr const char* kApplyingSettings = "Applying the settings...";

}  // namespace parvane
