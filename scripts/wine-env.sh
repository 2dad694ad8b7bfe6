# Sourced by every script that starts Wine: the prefix, quiet Wine, and a
# scratch home inside the prefix. Wine's Recycle Bin is the XDG trash of the
# home and a new prefix links profile folders into the home, so nothing run
# here may see the real one.
here=${here:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
export WINEPREFIX="${VELMARIND_WINEPREFIX:-$(dirname "$here")/.wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# A home path with ".." in it makes Wine's move to the trash fail, and Wine
# then asks on a window no one sees: the path must be plain.
export HOME="$(realpath -m "$WINEPREFIX").home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
