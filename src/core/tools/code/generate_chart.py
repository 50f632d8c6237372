# Draws CSV text as a PNG chart. Inputs arrive as globals (never in this text):
# _chart_csv, _chart_type, _chart_x, _chart_y, _chart_title. Its value is the
# PNG as Base64.
import base64 as _base64
import io as _io

import matplotlib as _matplotlib

_matplotlib.use("Agg")
import matplotlib.pyplot as _plt
import pandas as _pd


def _draw_chart(content, chart_type, x, y, title):
    frame = _pd.read_csv(_io.StringIO(content))
    figure, axes = _plt.subplots(figsize=(10, 6))
    try:
        if chart_type == "line":
            axes.plot(frame[x], frame[y])
        elif chart_type == "bar":
            axes.bar(frame[x].astype(str), frame[y])
        elif chart_type == "scatter":
            axes.scatter(frame[x], frame[y])
        elif chart_type == "histogram":
            axes.hist(frame[x], bins=30)
        elif chart_type == "pie":
            counts = frame[x].value_counts()
            axes.pie(counts.values, labels=[str(label) for label in counts.index], autopct="%1.1f%%")
        axes.set_title(title or "Chart")
        figure.tight_layout()
        image = _io.BytesIO()
        figure.savefig(image, format="png", dpi=150)
    finally:
        _plt.close(figure)
    return _base64.b64encode(image.getvalue()).decode("ascii")


_draw_chart(_chart_csv, _chart_type, _chart_x, _chart_y, _chart_title)
