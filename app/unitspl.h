#pragma once
#include <QWidget>

class QLabel;
class QTimer;

// The splash window: fades in, runs the start decision, fades out.
class Tspl : public QWidget {
    Q_OBJECT
public:
    explicit Tspl(QWidget *parent = nullptr);

    int alphaBlendValue() const { return m_alpha; }
    void setAlphaBlendValue(int value);
    QTimer *Timer() const { return m_timer; }

public slots:
    void TimerTimer();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    QLabel *Image1 = nullptr;
    QTimer *m_timer = nullptr;
    int m_alpha = 0;
};
