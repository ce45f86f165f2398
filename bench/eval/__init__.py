"""Accuracy and speed of orvane against OpenCV's trackers on synthetic and recorded sky video."""
