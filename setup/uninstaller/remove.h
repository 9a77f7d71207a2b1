#pragma once
// The work of cmremove: it reads the install log that cmsetup wrote and removes the files,
// keys and folders it lists, then the uninstall entry. It removes nothing outside the program
// folder (the folder of the log), the menu and desktop folders and the program's settings
// folder, never follows a symbolic link, and skips lines it cannot trust.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Setup {

// Splits the uninstall command line: the text between the first pair of double quotes is the
// display name, the text between the next pair the log path (none without a third quote).
// False when the name has no opening or closing quote.
bool SplitCmdLine(std::string_view commandLine, std::string& name, std::optional<std::string>& log);

// A line cursor over the log text. Get gives nothing at the end and also at an empty line, so
// an empty line ends every pass.
class ReadLine {
public:
    explicit ReadLine(std::string_view text) : text_(text) {}
    bool Get(std::string& line);
    void Rewind() { position_ = 0; }

private:
    std::string_view text_;
    size_t position_ = 0;
};

// The folders removal may reach into.
class RemovalScope {
public:
    // `logPath` names the install log, which lies in the program folder.
    explicit RemovalScope(const std::string& logPath);
    // The folder (ending with '/') whose contents `path` may be removed from, or empty when
    // the path lies outside every one of them or is not a plain absolute path.
    [[nodiscard]] std::string RootOf(const std::string& path, bool folder) const;

private:
    std::string program_;
    std::string settings_;
    std::string state_;
    std::vector<std::string> roots_;
};

// Each pass returns the number of entries that could not be removed.
int DeleteFiles(ReadLine& log, const RemovalScope& scope);
int DeleteFolders(ReadLine& log, const RemovalScope& scope);
int DeleteKeys(ReadLine& log);

class RemoveHost {
public:
    enum class Icon { Information, Warning, Question };
    virtual ~RemoveHost() = default;
    virtual void Message(const std::string& text, const std::string& title, Icon icon) = 0;
    virtual bool AskYesNo(const std::string& text, const std::string& title, Icon icon) = 0;
};

// The whole removal for the display name and log path of the command line. True when it ran
// to its end and left nothing it was to remove; false when the question was declined, the log
// could not be used or some entry stayed.
bool RunUninstall(const std::string& name, const std::optional<std::string>& logPath,
                  RemoveHost& host);

} // namespace Setup
