"""Tools around the orvane tracker: the orvane-track command, its page and batch runs, and
synthetic sky scenes with exact ground truth."""
