"""The core library's log lines as records of the Python logger "quorvane".

The core collects its lines while it works without the interpreter lock; the binding hands them
to `emit` once the lock is back, on the thread that called into the core.
"""

import logging

LOGGER = logging.getLogger("quorvane")
TRACE = 5  # below DEBUG, for the core's trace level
LEVELS = {"off": logging.CRITICAL + 10, "error": logging.ERROR, "warn": logging.WARNING,
          "info": logging.INFO, "debug": logging.DEBUG, "trace": TRACE}  # fmt: skip
logging.addLevelName(TRACE, "TRACE")


def configure(level):
    """Sets the logger's level for a set_log_level(level) call. When neither the logger nor the
    root logger has a handler (logging was never configured), the lines go to standard error."""
    numeric = LEVELS.get(level.strip().lower())
    if numeric is None and level.strip().isdigit():
        numeric = [LEVELS[k] for k in ("off", "error", "warn", "info", "debug", "trace")][int(level)]
    LOGGER.setLevel(numeric if numeric is not None else logging.NOTSET)
    if not LOGGER.handlers and not logging.getLogger().handlers:
        handler = logging.StreamHandler()
        handler.setFormatter(logging.Formatter("quorvane %(message)s"))
        LOGGER.addHandler(handler)


def emit(records):
    """Logs (level, line) pairs from the core."""
    for level, line in records:
        LOGGER.log(level, line)
