// The temporary file through which the FTP and web-folder actions hand their
// page to the upload.
#pragma once

#include <string>

// Writes Text followed by CR LF, byte for byte, into a new file
// "BRV<hex>.TMP" of the temporary folder. True with FileName the file's full
// path and ErrText empty; False with FileName empty and ErrText naming the
// failure ("\"GetTempPath\" error.", "\"GetTempFileName\" error." followed by
// the folder and the system's reason, or "Problems writing to temporary
// file."). A file that was created but could not be written is removed
// again. The caller deletes the file when done. Never raises.
bool WriteTempFile(const std::string &Text, std::string &FileName, std::string &ErrText);
