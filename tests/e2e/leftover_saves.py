"""What a save killed with SIGKILL leaves (its hidden file beside the target,
in the video folder or the download folder) is gone once the program has
started again; the user's files of like names stay. The shape of the hidden
file is the one the fault suite sees a killed save leave."""
import os
import sys

from atspi import start_program, find_app, one, stop, wait_for
from video_road import LOAD_S


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main():
    program = sys.argv[1]
    video_dir = os.path.join(os.environ["HOME"], "clipharbor", "Clipharbor_HD")
    flv_dir = os.path.join(video_dir, "flv")
    left_over = [os.path.join(video_dir, ".holiday.0123456789abcdef.part.avi"),
                 os.path.join(flv_dir, ".clip.fedcba9876543210.part.mp4")]
    users = [os.path.join(video_dir, "holiday.avi"),
             os.path.join(video_dir, ".holiday.part.avi"),
             os.path.join(flv_dir, "flv0video.flv")]
    for path in left_over + users:
        write(path, "frames")

    proc = start_program(program)
    try:
        app = find_app(os.path.basename(program), LOAD_S)
        one(app, "frame", "Clipharbor_HD", LOAD_S)
        wait_for(lambda: not any(os.path.exists(p) for p in left_over),
                 "the hidden files of killed saves to go", LOAD_S)
        kept = [p for p in users if os.path.exists(p)]
        assert kept == users, f"user files gone: {sorted(set(users) - set(kept))}"
        print("1 passed, 0 failed")
    finally:
        stop(proc)


if __name__ == "__main__":
    main()
