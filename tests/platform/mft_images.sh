#!/usr/bin/env bash
# Makes the small real NTFS images that the master file table tests read
# under Wine, and links each into the test prefix as a raw drive (dosdevices
# "n::" makes \\.\N: read the image). Images are made afresh each run.
#   N: 4 KiB clusters: plain files, a resident file, a named stream, a dated file
#   P: 4 KiB clusters, compression on: a compressible and a random file
#   O: 512-byte clusters, the $MFT fragmented into one-cluster runs
#   S: 4 KiB sectors and clusters (4 KiB records): plain files, and root
#      files whose POSIX names are ".." and "..\Windows\evil.bin"
#   M: not NTFS (a FAT boot sector)
# The image of N: is also reachable as C:\vq-mft\n.img.
set -euo pipefail
out=${1:?usage: mft_images.sh <output folder>}
here=$(cd "$(dirname "$0")" && pwd)
scripts="$here/../../scripts"
prefix="${VELMARIND_WINEPREFIX:-$scripts/../.wineprefix}"
"$scripts/wine-prefix.sh" >/dev/null

command -v mkntfs >/dev/null || { echo "mft_images: mkntfs missing: run scripts/setup.sh" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkimage() { # file, size, cluster, extra mkntfs options... (sectors: $sector or 512)
  local file=$1 size=$2 cluster=$3; shift 3
  rm -f "$file"; truncate -s "$size" "$file"
  mkntfs -F -Q -q -s "${sector:-512}" -c "$cluster" "$@" "$file" >/dev/null 2>&1
}

# N: plain files.
mkimage n.img 4M 4096 -L plain
head -c 600 /dev/zero | tr '\0' 'r' > small.txt
head -c 50000 /dev/urandom > data.bin
head -c 30000 /dev/urandom > stream.bin
head -c 9000 /dev/zero | tr '\0' 'd' > dated.txt
touch -d '2020-01-02 03:04:05 UTC' dated.txt
ntfscp -q n.img small.txt /small.txt
ntfscp -q n.img data.bin /data.bin
ntfscp -q -N extra n.img stream.bin /data.bin
ntfscp -q -t n.img dated.txt /dated.txt

# P: compression on for the whole volume.
mkimage p.img 4M 4096 -C -L packed
(yes 'hello world compressible text' || true) | head -c 200000 > comp.txt
ntfscp -q p.img comp.txt /comp.txt
ntfscp -q p.img data.bin /random.bin

# O: 512-byte clusters and 1 KiB records. Free space is cut into one-cluster
# holes (two files grown a cluster at a time in turn, then one emptied), so
# the table's later growth lands in one-cluster runs: every record there
# straddles two runs.
mkimage o.img 2M 512 -z 1 -L frag
: > empty
ntfscp -q o.img empty /a
ntfscp -q o.img empty /b
free=$(ntfscluster -f o.img 2>/dev/null | sed -n 's/^bytes of free space *: //p')
holes=64
head -c $((free - holes * 2 * 512 - 40 * 512)) /dev/zero | tr '\0' 'x' > big
ntfscp -q o.img big /big
for i in $(seq 1 $holes); do
  ntfsfallocate -l $((i * 512)) o.img /a >/dev/null 2>&1
  ntfsfallocate -l $((i * 512)) o.img /b >/dev/null 2>&1
done
inode_b=$(ntfsinfo -F /b o.img | sed -n 's/^Dumping Inode \([0-9]*\).*/\1/p' | head -1)
ntfstruncate o.img "$inode_b" 0 >/dev/null 2>&1
printf 'tiny' > tiny
for i in $(seq 1 40); do ntfscp -q o.img tiny "/t$i.txt" 2>/dev/null; done

# S: 4 KiB sectors, as 4K-native disks have; names no Windows program can make.
sector=4096 mkimage s.img 8M 4096 -L sect4k
head -c 7000 /dev/urandom > evil.bin
ntfscp -q s.img small.txt /small.txt
ntfscp -q s.img data.bin /data.bin
ntfscp -q s.img evil.bin '/..\Windows\evil.bin'
ntfscp -q s.img tiny /..

# M: a FAT boot sector: not NTFS.
truncate -s 1M m.img
printf '\xEB\x3C\x90MSDOS5.0\x00\x02\x01\x01\x00\x02\xE0\x00\x00\x08\xF8' | dd of=m.img conv=notrunc status=none

for d in n p o s m; do
  mv -f "$d.img" "$out/$d.img"
  ln -sfn "$out/$d.img" "$prefix/dosdevices/$d::"
done
mkdir -p "$prefix/drive_c/vq-mft"
ln -sfn "$out/n.img" "$prefix/drive_c/vq-mft/n.img"
echo "mft_images: ok"
