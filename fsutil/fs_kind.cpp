// The kinds of file systems by their types.
#include "fsutil/fs_kind.h"

TFsKind FsKindOfType(uint64_t type) {
  // Not all of these have a name in <linux/magic.h>; the values are those the
  // kernel's and the file systems' own sources give.
  switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
    case 0x65735546:  // FUSE: sshfs, rclone and s3fs mounts, GlusterFS, CephFS through ceph-fuse
    case 0x00C36400:  // Ceph
    case 0x0BD00BD0:  // Lustre
    case 0x01021997:  // 9p
    case 0x5346414F:  // AFS (OpenAFS)
    case 0x6B414653:  // AFS (kAFS)
    case 0x73757245:  // Coda
    case 0x20030528:  // OrangeFS
    case 0x47504653:  // GPFS
    case 0x01161970:  // GFS2: its locks travel between nodes
    case 0x7461636F:  // OCFS2, likewise
      return fkRoundTrips;
    case 0x58465342: return fkXfs;    // XFS
    case 0x9123683E: return fkBtrfs;  // btrfs
    default: return fkLocal;
  }
}
