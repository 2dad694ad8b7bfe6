// The one place where tests substitute facts that Wine cannot give (reparse
// points, cloud placeholders, administrator rights, ...). Only test binaries
// install a seam; the program never does, and no setting reaches it. Each
// member left empty means "ask Windows".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/fileinfo.h"
#include "platform/metrics.h"
#include "platform/samefile.h"
#include "platform/thumbnail.h"
#include "platform/watch.h"

namespace platform {

// What the system would answer for the final location of a path: ok with
// the final name (a verbatim prefix may stay), or ok with the empty text when
// nothing exists there; without ok the location cannot be told.
struct FinalPathFact {
    std::string path;
    bool ok = true;
};

// What the notification icon hands to Shell_NotifyIconW: the message and
// the record's flags, texts (as their fixed fields hold them), balloon
// time-out and balloon icon.
struct NotifyIconCall {
    uint32_t Message = 0;
    uint32_t Flags = 0;
    std::wstring Tip;
    std::wstring Info;
    std::wstring Title;
    uint32_t Timeout = 0;
    uint32_t InfoFlags = 0;
};

// Each area keeps its members in its own block below.
struct Seam {
    // --- processes and rights ---
    // Whether the process runs with administrator rights.
    std::function<bool()> is_admin;
    // Stands in for IsProcessorFeaturePresent (Wine answers from the host).
    std::function<std::optional<bool>(uint32_t feature)> processor_feature;

    // --- directory listings and file facts ---
    // Called after a real listing of dir; may add or change entries (a
    // junction, a cloud placeholder, a compressed file).
    std::function<void(std::string_view dir, std::vector<FileInfo>& entries)> dir_entries;
    // Consulted before Windows; nothing means "ask Windows".
    std::function<std::optional<FileInfo>(std::string_view path)> lstat;
    // May change the facts read through a handle opened on path, a link at
    // it not followed (a reparse point Wine cannot make).
    std::function<void(std::string_view path, FileInfo& facts)> handle_facts;
    // Stands in for opening path with the extra open flags of finalPath and
    // asking its final name (junctions and symbolic links on the way).
    std::function<std::optional<FinalPathFact>(std::string_view path, uint32_t extra_flags)>
        final_path;
    // Stands in for the compressed-size query (compressed and sparse files).
    std::function<std::optional<core::Result<int64_t>>(std::string_view path)> size_on_disk;
    // Stands in for the shell's SHSetKnownFolderPath (absent under Wine):
    // the folder's id (GUID layout), the new path; returns the HRESULT.
    std::function<long(const void* folder_id, std::string_view path)> set_known_folder;
    // Stands in for the shell's known-folder lookup ("Downloads", ...), whose
    // folders Wine links into the Linux home; nothing means "ask Windows".
    std::function<std::optional<std::string>(std::string_view name)> known_folder;
    // Stands in for listing a file's named data streams: Wine lists none
    // (it keeps "file:name" as a file of its own beside the file).
    std::function<std::optional<std::vector<NamedStream>>(std::string_view path)> named_streams;
    // Set, it answers for every file's Zone.Identifier stream (Wine keeps no
    // alternate data streams): the stream's text, or nothing when the file
    // has none.
    std::function<std::optional<std::string>(std::string_view path)> zone_record;

    // --- cloud files ---
    // Stands in for asking the sync client to make a file online-only (Wine
    // has no cloud files); nothing means "ask Windows".
    std::function<std::optional<core::Status>(std::string_view path)> free_up_space;

    // --- drives and volumes ---
    // A drive's space as a test gives it: Ok false means the query failed.
    struct DiskSpaceFact {
        uint64_t Total = 0;
        uint64_t Free = 0;
        bool Ok = false;
    };
    // The bit mask of present drive letters (bit 0 = A:).
    std::function<std::optional<uint32_t>()> logical_drives;
    // The kind of a drive root as GetDriveTypeW numbers it (2 removable,
    // 3 fixed, 4 network, 5 CD/DVD, 6 ramdisk).
    std::function<std::optional<uint32_t>(std::string_view root)> drive_type;
    // The space query of a drive root; may block to play a slow share.
    std::function<std::optional<DiskSpaceFact>(std::string_view root)> disk_space;
    // The file-system name of the volume that holds path ("FAT32").
    std::function<std::optional<std::string>(std::string_view path)> fs_type;

    // --- transparent file compression ---
    // Stands in for compressing one file with an algorithm number, or with
    // decompress for undoing it (Wine has neither the overlay filter nor
    // compact.exe): the answer Windows would give.
    std::function<std::optional<core::Status>(std::string_view path, int algorithm,
                                              bool decompress)>
        wof;

    // --- removal, Recycle Bin and undo hold ---
    // Stands in for removing one file or link (a junction Wine cannot make);
    // nothing means "ask Windows".
    std::function<std::optional<core::Status>(std::string_view path, const FileInfo& listed)>
        remove_entry;
    // An error makes the folder unreadable to removal; nothing means "ask
    // Windows".
    std::function<std::optional<core::Error>(std::string_view dir)> removal_list_error;
    // Stands in for the root of the volume that holds path (a drive root or
    // a share), so tests can give each fixture folder a volume of its own.
    std::function<std::optional<std::string>(std::string_view path)> volume_root;
    // The volume GUID ("{...}") of a drive root, which names the Recycle
    // Bin's per-volume settings; nothing means ask Windows.
    std::function<std::optional<std::string>(std::string_view root)> recycle_volume_guid;
    // When set, answers the Recycle Bin's registry reads (the policy and the
    // per-volume values) instead of the registry; nothing means "no value".
    std::function<std::optional<uint32_t>(std::string_view hive, std::string_view key,
                                          std::string_view name)>
        recycle_dword;
    // Stands in for emptying the bins: the result Windows would give (0 is
    // success); the real bins are left alone.
    std::function<std::optional<int32_t>()> recycle_empty_result;
    // Stands in for the size query of all drives' bins (bytes, items); Wine
    // answers with the Linux trash.
    struct RecycleBinFact {
        int64_t Bytes = 0;
        int64_t Items = 0;
    };
    std::function<std::optional<RecycleBinFact>()> recycle_bin_info;

    // --- master file table ---
    // The file-system name of a drive root ("NTFS", "FAT32") as the fast
    // path's test reads it; nothing means "ask Windows".
    std::function<std::optional<std::string>(std::string_view root)> mft_volume_fs;

    // --- directory change watching ---
    // Stands in for watching a tree (Wine misses changes inside folders
    // that existed before the watch and never loses any): the watch's
    // result; nothing means "ask Windows".
    std::function<std::optional<core::Status>(const core::Context& ctx, std::string_view root,
                                              const WatchFunc& fn)>
        watch_tree;

    // --- names of this computer ---
    // Stands in for the computer's own names (NetBIOS and DNS).
    std::function<std::optional<std::vector<std::string>>()> computer_names;
    // Stands in for the share table: the local folder of a share of this
    // computer; nothing means "ask Windows", an empty text "no such share".
    std::function<std::optional<std::string>(std::string_view share)> local_share_path;

    // --- server and program entry ---

    // --- windows and the notification icon ---
    // How long a WebView2 window waits for its control; nothing means 20 s.
    std::function<std::optional<std::chrono::milliseconds>()> webview_control_wait;
    // Stands in for Shell_NotifyIconW (Wine's does nothing); nothing is shown.
    std::function<void(const NotifyIconCall&)> notify_icon;
    // Stands in for the icon's popup menu, a modal loop no test can close:
    // given the menu as built (an HMENU), the command id the user would
    // choose, 0 for none.
    std::function<int(void* menu)> tray_menu;

    // --- web requests ---
    // The address a request for url is sent to instead (tests point the
    // update server's https addresses at a plain local server); nothing
    // means url itself.
    std::function<std::optional<std::string>(std::string_view url)> http_address;

    // --- shell pictures ---
    // Stands in for the shell's image factory (Wine answers every file with
    // a dummy picture): the picture or error it would give for path at
    // size with the factory's flags; nothing means "ask Windows". It runs
    // on the caller's thread and may block to play a slow provider.
    std::function<std::optional<core::Result<Image>>(std::string_view path, int size,
                                                     uint32_t flags)>
        shell_image;

    // --- shortcut files ---
    // Stands in for writing a shortcut through the shell's ShellLink object:
    // the result that route gives, with nothing written; nothing means "ask
    // Windows".
    std::function<std::optional<core::Status>(std::string_view lnk)> shortcut_com;

    // --- ports, performance counters and power ---
    // The owner of a listening socket, which Wine always reports as process
    // 0: the id to report instead; nothing keeps what Windows said.
    std::function<std::optional<uint32_t>(std::string_view addr, int port, uint32_t reported)>
        port_owner;
    // Set, it answers for the whole performance-counter query: whether a
    // counter of this English path can be added (Wine has only the total
    // processor time); nothing counts as no.
    std::function<std::optional<bool>(std::string_view path)> counter_exists;
    // The formatted values of such a counter at this collect: one for a
    // single counter, one per instance for a wildcard path.
    std::function<std::vector<CounterValue>(std::string_view path)> counter_values;
    // What GetSystemPowerStatus would say (Wine reports an empty battery
    // and mains power off); nothing asks Windows.
    std::function<std::optional<PowerStatus>()> power_status;

    // --- app package ---
    // What GetCurrentPackageFullName would answer (a process under Wine is
    // never packaged): its result code, 0 for success, and the name it
    // wrote; nothing asks Windows.
    struct PackageNameFact {
        long Result = 0;
        std::string Name;
    };
    std::function<std::optional<PackageNameFact>()> current_package;

    // --- shell, child programs and PowerShell ---
    // The full path of a system-folder program by its file name
    // ("powercfg.exe"); nothing means the real System32.
    std::function<std::optional<std::string>(std::string_view name)> system_program;
    // The full path of Windows PowerShell (a fake one in tests).
    std::function<std::optional<std::string>()> powershell_exe;
    // Stands in for ShellExecuteW: the result it would give (above 32 is
    // success); nothing is started.
    std::function<std::optional<intptr_t>(std::string_view verb, std::string_view file,
                                          std::string_view params, std::string_view dir, int show)>
        shell_execute;
    // Makes ShellExecuteExW fail with this Windows error (1223: the user
    // declined the permission prompt); nothing means "ask Windows".
    std::function<std::optional<uint32_t>(std::string_view verb, std::string_view file)>
        shell_execute_ex_error;
    // Stands in for showing a path in Explorer: kind is "reveal" (the item
    // selected in its folder) or "folder" (the folder opened).
    std::function<std::optional<core::Status>(std::string_view kind, std::string_view path)>
        shell_show;
    // Stands in for a message box: the pressed button's id.
    std::function<std::optional<int>(std::string_view title, std::string_view text, unsigned flags)>
        message_box;
    // Stands in for SRRemoveRestorePoint (under Wine the real call aborts the
    // process): its result code, 0 for success.
    std::function<std::optional<uint32_t>(uint32_t seq)> remove_restore_point;
};

// Installs (or with nullptr removes) the test seam.
void SetSeamForTests(std::shared_ptr<const Seam> seam);
// The installed seam, or nullptr.
std::shared_ptr<const Seam> ActiveSeam();

}  // namespace platform
