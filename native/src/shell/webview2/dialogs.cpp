#include "shell/webview2/dialogs.h"

#include <shobjidl.h>

#include <filesystem>
#include <vector>

#include "lib/log/log.h"
#include "shell/webview2/com.h"
#include "shell/webview2/loader.h"

namespace tally::shell::webview2 {
namespace {

constexpr std::string_view kDialogLogTarget = "tally_desk_lib::shell::webview2";

template <class T>
void** out(ComPtr<T>& holder) {
  return reinterpret_cast<void**>(holder.put());
}

// The filters as the dialog takes them: "Guides" with "*.json;*.txt".
struct FilterSpecs {
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  std::vector<COMDLG_FILTERSPEC> specs;
};

void fill_filters(const std::vector<FileFilter>& filters, FilterSpecs& out) {
  for (const FileFilter& filter : filters) {
    std::wstring pattern;
    for (const std::string& extension : filter.extensions) {
      if (!pattern.empty()) {
        pattern += L';';
      }
      pattern += L"*." + to_wide(extension);
    }
    if (pattern.empty()) {
      pattern = L"*.*";
    }
    out.names.push_back(to_wide(filter.name));
    out.patterns.push_back(std::move(pattern));
  }
  for (std::size_t i = 0; i < out.names.size(); ++i) {
    out.specs.push_back({out.names[i].c_str(), out.patterns[i].c_str()});
  }
}

// Shows the dialog; the chosen file's path, or none when cancelled.
DialogResult run(IFileDialog* dialog, HWND owner) {
  const HRESULT shown = dialog->Show(owner);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    return std::optional<std::string>();
  }
  if (FAILED(shown)) {
    return std::unexpected(hresult_text("Showing the file dialog", shown));
  }
  ComPtr<IShellItem> item;
  if (const HRESULT hr = dialog->GetResult(item.put()); FAILED(hr) || item.get() == nullptr) {
    return std::unexpected(hresult_text("Reading the chosen file", FAILED(hr) ? hr : E_FAIL));
  }
  PWSTR path = nullptr;
  if (const HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path); FAILED(hr) || path == nullptr) {
    return std::unexpected(hresult_text("Reading the chosen file's path", FAILED(hr) ? hr : E_FAIL));
  }
  std::string chosen = from_wide(path);
  CoTaskMemFree(path);
  return std::optional<std::string>(std::move(chosen));
}

// Opens the dialog in `folder` when the system knows it.
void set_folder(IFileDialog* dialog, const std::wstring& folder) {
  ComPtr<IShellItem> item;
  if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem, out(item)))) {
    dialog->SetFolder(item.get());
  }
}

// A default path as both dialogs take it: a folder opens the dialog there; a file
// (existing or not) opens its folder with its name filled in; a bare name is only
// filled in.
void set_default_path(IFileDialog* dialog, const std::optional<std::string>& default_path) {
  if (!default_path || default_path->empty()) {
    return;
  }
  const std::filesystem::path path(to_wide(*default_path));
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    set_folder(dialog, path.wstring());
    return;
  }
  if (path.has_parent_path()) {
    set_folder(dialog, path.parent_path().wstring());
  }
  if (path.has_filename()) {
    dialog->SetFileName(path.filename().c_str());
  }
}

// A failed dialog is worth a line in the log: the page only shows its text.
DialogResult reported(DialogResult result, std::string_view which) {
  if (!result) {
    log::warn(kDialogLogTarget, "The {} dialog failed: {}", which, result.error());
  }
  return result;
}

DialogResult open_dialog(HWND owner, const OpenDialogRequest& request) {
  ComPtr<IFileOpenDialog> dialog;
  if (const HRESULT hr =
          CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog, out(dialog));
      FAILED(hr)) {
    return std::unexpected(hresult_text("Creating the file-open dialog", hr));
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST;
  if (request.directory) {
    options |= FOS_PICKFOLDERS;
  }
  dialog->SetOptions(options);
  if (!request.title.empty()) {
    dialog->SetTitle(to_wide(request.title).c_str());
  }
  FilterSpecs filters;
  fill_filters(request.filters, filters);
  if (!filters.specs.empty() && !request.directory) {
    dialog->SetFileTypes(static_cast<UINT>(filters.specs.size()), filters.specs.data());
  }
  set_default_path(dialog.get(), request.default_path);
  return run(dialog.get(), owner);
}

DialogResult save_dialog(HWND owner, const SaveDialogRequest& request) {
  ComPtr<IFileSaveDialog> dialog;
  if (const HRESULT hr =
          CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog, out(dialog));
      FAILED(hr)) {
    return std::unexpected(hresult_text("Creating the file-save dialog", hr));
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST);
  if (!request.title.empty()) {
    dialog->SetTitle(to_wide(request.title).c_str());
  }
  FilterSpecs filters;
  fill_filters(request.filters, filters);
  if (!filters.specs.empty()) {
    dialog->SetFileTypes(static_cast<UINT>(filters.specs.size()), filters.specs.data());
    // A name typed without an extension gets the first filter's.
    if (!request.filters.front().extensions.empty()) {
      dialog->SetDefaultExtension(to_wide(request.filters.front().extensions.front()).c_str());
    }
  }
  set_default_path(dialog.get(), request.default_path);
  return run(dialog.get(), owner);
}

}  // namespace

DialogResult show_open_dialog(HWND owner, const OpenDialogRequest& request) {
  return reported(open_dialog(owner, request), "file-open");
}

DialogResult show_save_dialog(HWND owner, const SaveDialogRequest& request) {
  return reported(save_dialog(owner, request), "file-save");
}

bool show_message_box(HWND owner, const MessageRequest& request) {
  UINT flags = MB_SETFOREGROUND;
  switch (request.kind) {
    case MessageKind::Info:
      flags |= MB_ICONINFORMATION;
      break;
    case MessageKind::Warning:
      flags |= MB_ICONWARNING;
      break;
    case MessageKind::Error:
      flags |= MB_ICONERROR;
      break;
  }
  switch (request.buttons) {
    case MessageButtons::Ok:
      flags |= MB_OK;
      break;
    case MessageButtons::OkCancel:
      flags |= MB_OKCANCEL;
      break;
    case MessageButtons::YesNo:
      flags |= MB_YESNO;
      break;
  }
  const int answer = MessageBoxW(owner, to_wide(request.message).c_str(), to_wide(request.title).c_str(), flags);
  return answer == IDOK || answer == IDYES;
}

}  // namespace tally::shell::webview2
