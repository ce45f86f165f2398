"""Tools around the orvane tracker: synthetic sky scenes with exact ground truth."""
