# A pinned host profile that forks every join, as an uncalibrated pool does: the suite never
# draws one or writes a calibration table into the user's cache. Set before vesk is imported.
import os

os.environ.setdefault("VANTREL_HOST_PROFILE_NS", "1,1,1")
