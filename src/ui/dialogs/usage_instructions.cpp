#include "ui/dialogs/usage_instructions.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/app_paths.h"
#include "ui/dialogs/form_helpers.h"

namespace lumivale {

const QString& USAGE_HTML()
{
    static const QString html = QStringLiteral(R"html(
<h2>Lumivale · 操作指南</h2>
<p>Lumivale 按固定间隔检查网页、JSON 接口和本地网页，从中取出您关心的内容，例如商品价格、库存状态、网站公告、接口数据或本地页面里的文字。每个监测目标可以同时检查多个字段；每一次建立基准、字段变化、检查失败和恢复正常都会被记录下来，满足通知条件时还会弹出桌面提醒。</p>

<h3>一、三分钟开始使用</h3>
<p><b>第 1 步，填写监测来源。</b>在“监测来源”中输入一个网址，例如 https://example.com/product/1；也可以点击“浏览”选择清单文件、本地网页或文件夹，或者把文件、文件夹直接拖入输入框。来源较多时点击“批量输入”，每行填写一个网址、文件或文件夹。<br>
<b>第 2 步，选择保存目录。</b>点击“保存目录”右侧的“浏览”，为每个监测项目选择一个单独的目录。记录、基准和运行日志都保存在这里，以后继续使用同一目录即可延续历史。<br>
<b>第 3 步，添加字段。</b>点击“识别/添加字段”，在字段向导中点击“加载并识别”读取示例网页，然后在候选列表中双击要监测的内容（例如价格）。在第二页填写字段名称、选择通知条件，点击“测试取值”核对实际取到的内容，确认无误后点击“保存字段”。<br>
<b>第 4 步，设置间隔和通知，然后开始。</b>“检查间隔”是一轮检查完成后等待的时间，默认 60 秒，最短 5 秒。按需勾选“桌面通知”和“声音提示”，再点击“开始”。第一次成功取值只建立基准，不算变化，默认也不发通知；之后每一轮都与上次成功取到的值比较。<br>
<b>第 5 步，安全停止。</b>运行期间“开始”按钮显示“处理中”。点击“停止”会取消排队中的请求，正在连接的请求短暂收尾后保存已取得的记录。运行中关闭窗口时，程序会先停止任务并完成当前的保存，然后再退出。</p>

<h3>二、来源文件和目录</h3>
<p><b>TXT 清单：</b>每行一个网址；空行和以 # 开头的行会被跳过。写成“名称&lt;Tab&gt;网址”（名称和网址之间用一个 Tab 键分隔）的行给目标起名，例如“华为 Mate 促销&lt;Tab&gt;https://example.com/product/8”，通知和记录中就显示这个名称；没有名称的行显示为“清单文件名_行号”（如 urls_8），这时可以在通知记录中把鼠标停在该行上查看网址。<br>
<b>CSV 清单：</b>第一行是表头，必须有 url、网址 或 链接 列，可以再加 name 或 名称 列。例如：<br>
　　name,url<br>
　　商品A,https://example.com/product/1<br>
<b>JSON 清单：</b>网址数组，例如 ["https://example.com/a", "https://example.com/b"]；或者 {"urls": [...]}，其中每一项可以是网址，也可以是 {"url": "网址", "name": "名称"}。不是网址清单的 JSON 文件会作为本地数据直接监测。<br>
<b>HTML / HTM 网页：</b>作为本地网页直接监测，页面里的链接不会被继续访问。<br>
<b>URL 快捷方式：</b>读取 Windows 网址快捷方式中保存的网址。<br>
<b>文字编码：</b>清单文件支持 UTF-8、带字节顺序标记（BOM）的 UTF-16 和 GB18030，程序自动识别。<br>
<b>网址要求：</b>只支持 HTTP 和 HTTPS 网址；网址中不能包含账号密码，需要登录的网站请在高级设置的请求头中配置。</p>
<p><b>文件夹：</b>选择文件夹时，程序读取其中的 TXT、CSV、JSON、HTML、HTM 和 URL 文件；勾选“遍历子目录”后还会查找所有下级文件夹。明确选择的单个文件总会读取，不受“遍历子目录”和文件所在位置的限制；不支持的文件类型会在日志中提示。清单中无效的行或项目会写入日志并跳过，不影响其他目标。同一个网址出现在多个来源中时只监测一次。<br>
<b>保持原路径结构：</b>需先勾选“遍历子目录”。勾选后，结果文件按来源文件夹中的相对目录存放，例如 商品\手机 中网页的结果仍放在保存目录的 商品\手机 下；不勾选时，所有结果直接放在保存目录中，名称相同的依次加上“_2”“_3”等后缀。</p>

<h3>三、字段怎么选</h3>
<p><b>从候选中选择：</b>点击“加载并识别”后，向导最多列出 400 个候选内容，每个都带有现成的定位规则。在搜索框输入名称或内容（例如“价格”“99”）即可筛选，双击一行就会填入字段设置。候选中没有的内容，可以在第二页手动设置。<br>
<b>关键词所在行：</b>提取正文中包含关键词的整行。例如填“库存”，得到“库存：12 件”。<br>
<b>两段文字之间：</b>开始文字填“价格：”，结束文字填“元”，取出中间的“99.00”；中间的内容可以跨行。<br>
<b>CSS 选择器：</b>例如 #price、.stock、table tr td:nth-child(2)。“HTML 属性”留空时取元素的文字；填 href 取链接地址，填 src 取图片地址，填 content 读取 meta 信息。多个匹配结果按网页顺序合并。<br>
<b>JSON 字段路径：</b>例如 data.price、items[0].name；items[*].price 取出全部商品的价格；斜杠写法 /data/price 与 data.price 相同；键名中含有点号或空格时，用带引号的写法 $["键.名"]。<br>
<b>页面标题、整页正文：</b>不需要填写定位内容。整页正文适合监测公告，但网页中的时间、广告可能造成频繁变化。<br>
<b>正则表达式：</b>在正文中匹配，有捕获组时取第一个组。例如 价格\s*[:：]\s*([\d.]+) 取出价格数字。每个字段的匹配最多用时 0.25 秒，超时会报错，而不是一直等待。</p>
<p><b>两个开关：</b>“忽略多余空白”把连续的空白合并为一个空格，减少无意义的变化；“忽略英文大小写”让文字定位和比较不区分大小写，Stock 与 stock 视为相同。<br>
<b>管理字段：</b>字段表中勾选“启用”的字段才会监测。双击一行或点击“编辑”修改字段；“复制”生成一个使用独立基准的副本；“删除”移除字段，但不会删除历史记录。所有启用的字段都会应用到全部监测目标。<br>
<b>基准何时重建：</b>修改字段的取值方式、定位内容、结束文字、HTML 属性、两个开关、通知条件或比较值后，这个字段会重新建立基准，下一次检查记为“建立基准”而不是变化；只修改字段名称或启用状态不会影响基准。</p>

<h3>四、通知规则与实例</h3>
<p><b>任何变化：</b>字段内容与上次不同就通知。<br>
<b>包含文字、不包含文字、等于文字：</b>只在条件从“未满足”变成“满足”时通知。例如“包含文字：有货”，内容从“缺货”变成“有货”时通知一次，之后一直是“有货”不会重复提醒。<br>
<b>数值大于、大于等于、小于、小于等于：</b>同样只在进入条件时通知。例如“数值小于等于 99”，价格依次为 120、90、85、110、90 时，第一次出现 90 时通知；85 仍在阈值内，不再通知；回到 110 后又降到 90，再次通知。<br>
<b>数值上涨、数值下跌、变化量至少、变化百分比至少：</b>与上次成功取到的值比较。例如“变化百分比至少 5”，从 100 变为 94（下跌 6%）时通知；比较值直接填 5，不用写百分号。上次为 0 而本次不为 0 时，视为超过百分比阈值。<br>
<b>字段出现、字段消失：</b>原本找不到的内容出现时，或者原有内容消失时通知，例如“已售罄”标记。<br>
<b>出现新条目：</b>适合招标、公告、新闻列表（例如 CSS 选择器 ul.list li a，每条一行）。只有出现上次没有的行时才通知，通知中列出新增的条目；旧条目从列表底部移出不会提醒。比较时同样按“忽略多余空白”和“忽略英文大小写”两个开关处理。<br>
<b>数值字段：</b>使用数值条件时，字段内容中只能有一个数字；千位分隔逗号可以识别，1,299.00 按 1299 比较。内容中有多个数字时，请缩小定位范围。</p>
<p><b>通知冷却：</b>同一目标的同一字段，两次通知之间至少间隔 60 秒（可在高级设置中修改，0 表示不限制）。冷却期间的变化照常保存，只是不再提醒。<br>
<b>首次取值：</b>第一次取值只建立基准，默认不通知；如果希望首次取值已满足条件时也提醒，请在高级设置中勾选“首次取值满足条件也通知”。<br>
<b>失败与恢复：</b>一个目标连续 3 轮检查失败时提醒一次（重试全部用完才算失败一次，阈值可在高级设置中调整）；之后仍然失败时，每过一个冷却时间再提醒；恢复正常时也会提醒。检查失败不会覆盖字段的基准。</p>
<p><b>实例 A：降价提醒。</b>来源填商品页 https://example.com/product/1，加载后双击价格候选，通知条件选“数值小于等于”，比较值填 99。价格降到 99 或以下时提醒一次；回升到 99 以上后再次降价时，会再提醒。<br>
<b>实例 B：补货提醒。</b>用“关键词所在行”定位“库存”，或直接双击库存候选，通知条件选“包含文字”，比较值填“有货”。库存从“缺货”变成“有货”时提醒。<br>
<b>实例 C：接口检查。</b>来源填 JSON 接口 https://example.com/api/status，取值方式选“JSON 字段路径”，定位内容填 data.status，通知条件选“任何变化”，接口返回的状态一变就提醒。接口需要登录时，在高级设置的“额外请求头”中填写 Cookie。<br>
<b>实例 D：批量公告页。</b>把几十个公告页网址写进一个 TXT 清单，每行一个，再选择这个清单作为来源；字段用“CSS 选择器”定位公告列表第一条的标题，通知条件选“任何变化”。所有网址共用同一组字段，任何一个页面出现新公告都会提醒，详情可在“变化记录”中查看。</p>

<h3>五、请求、进度和大批量任务</h3>
<p><b>高级设置：</b>可以调整并发数量、请求超时、失败重试、体积上限、同站间隔、文字编码、浏览器标识、代理和额外请求头，以及通知冷却、失败阈值和每轮重新扫描。额外请求头用 JSON 对象填写，例如 {"Cookie": "session=..."}，适合需要登录的页面；请求头只在本次运行中保留，不会写入保存的配置，过期后需要重新填写。无论怎样设置，程序都会校验网站的 HTTPS 证书。<br>
<b>不运行网页脚本：</b>程序只读取服务器返回的内容，不执行网页中的 JavaScript。由脚本加载的内容，可以改为监测网页背后的 JSON 接口，或者把网页另存为本地 HTML 文件再监测。网站可能返回验证页或登录页，请在字段向导中查看正文预览和“测试取值”的结果，确认取到的是真实内容。<br>
<b>浏览器加载：</b>价格等内容在网页打开后才由脚本显示，或网站先显示“请开启JavaScript并刷新该页”时，可在高级设置 → 浏览器加载中选择“自动”：程序照常读取，看起来由脚本生成时改用电脑上已安装的 Edge 或 Chrome 在后台打开网页再读取；“总是”让每个网址都用浏览器加载，本地文件从不经过浏览器。默认同时加载 4 页、每页最长等待 10 秒，每页约需零点几秒，比普通读取慢得多，只在需要时打开。字段向导中“加载并识别”发现网页像是由脚本生成时，会提供“用浏览器加载”按钮。需要登录的网站，点击“登录网站…”在打开的浏览器窗口中登录一次并关闭窗口，之后的监测沿用这次登录。<br>
<b>进度与倒计时：</b>进度条显示本轮已检查的目标数和百分比，检查失败的目标也计入已完成；扫描来源时还没有总数，进度条显示“扫描来源”。一轮完成后，状态栏以“等待 30s”的形式倒计时，到时开始下一轮，各轮不会重叠。<br>
<b>大批量任务：</b>目标很多且固定不变时，可在高级设置中取消“每轮重新扫描输入文件”，省去每轮开始时的扫描。不要同时把体积上限和并发数量设得很高，两者叠加会明显增加内存占用。同一网站的请求按“同站间隔”依次开始，不同网站可以同时处理。</p>

<h3>六、记录、恢复与配置</h3>
<p><b>每个目标的文件：</b>保存目录中，每个监测目标有两个文件。“名称.pq-latest.json”保存最近一次成功检查的时间、目标、请求信息和各字段的当前值；“名称.pq-changes.jsonl”每行追加一个事件，只增不改。每个事件包括时间、事件类型、目标、来源文件、目标名称、字段、旧值、新值、详情、是否请求通知、请求信息和事件编号 event_id。<br>
<b>_pellory 文件夹：</b>保存目录中的“_pellory”文件夹存放历史数据库（全部事件和字段基准）、运行锁和运行日志“运行日志.log”。运行日志每个文件最大 10 MB，写满后自动轮换，只保留最新的 6 个文件（当前文件和 5 个旧文件）。变化历史不会被自动删除。请不要手动修改这个文件夹。<br>
<b>变化记录：</b>点击“变化记录”按时间倒序查看保存目录的全部历史，每页最多 200 条，可以按事件类型筛选、按目标或字段名称搜索，双击一行查看完整的旧值、新值和请求信息。“导出 CSV”导出全部符合条件的事件；以 =、+、-、@ 开头的单元格会在前面加上单引号，防止电子表格把内容当作公式执行。<br>
<b>目标总览：</b>点击“目标总览”查看当前任务的每个监测目标：状态（正常、失败次数、未检查）、最近检查和最近变化的时间，以及每个启用字段的当前值（“缺失”表示没有匹配到内容）。可以按“失败中”“24 小时内有变化”“未检查”“有缺失字段”筛选，按名称、网址或字段值查找，点击列标题排序，并导出 CSV；双击一行打开这个目标的变化记录，右键可以打开网页或复制网址。监测运行时窗口可以一直开着，每 2 秒自动刷新。<br>
<b>通知记录：</b>点击“通知记录”查看本次运行程序以来最近 200 条提醒；把鼠标停在一行上可以看到目标名称和完整网址，程序自己的提示窗口也在每条提醒下面显示网址。更早的内容请到“变化记录”中查看。<br>
<b>监测自动停止时：</b>如果已经开始检查的监测因为失败而自己停止（例如保存目录被删除、没有写入权限，或者来源中再也找不到监测目标），程序会弹出“监测已停止：原因”的桌面通知，并通过已启用的远程通知渠道（高级设置 → 远程通知）发送同样的提醒，方便不在电脑前时也能知道；请按提示处理后重新开始。<br>
<b>桌面通知与声音：</b>短时间内的大量提醒会合并成一条桌面通知和一次提示音。系统不支持或关闭了通知区域提示时，程序在屏幕右下角显示自己的提示窗口，12 秒后自动收起。声音使用系统提示音，请确认系统音量已打开。<br>
<b>界面日志：</b>“进度及日志”中显示最近 200 条日志，绿色表示字段变化，黄色表示需要检查的警告，红色表示失败；完整日志实时写入运行日志文件。<br>
<b>异常中断后：</b>每次检查的记录先提交到数据库，再写入目标文件。如果程序异常退出或电脑断电，下次在同一保存目录开始监测时，会先把尚未写入 .pq-changes.jsonl 的事件补写进去；个别事件因此可能出现两次，可以用相同的 event_id 识别。<br>
<b>延续基准：</b>继续使用同一个保存目录和同样的字段，就能接着上次的基准比较，已有的内容不会被当作新变化。<br>
<b>保存与载入配置：</b>“保存配置”把来源、保存目录、字段和参数保存为 .pq-config.json 文件，“载入配置”可以随时切换方案；额外请求头和带密码的代理地址不会保存。程序关闭时也会记住当前设置，下次启动自动恢复。<br>
<b>注意：</b>同一个保存目录同一时间只能由一个监测任务使用，另一个窗口或程序会被拒绝。电脑睡眠或休眠期间不会检查，唤醒后继续按间隔运行。</p>
)html");
    return html;
}

int guide_image_size(int available_height)
{
    return available_height < 700 ? 100 : 120;
}

void show_guide_image(QLabel* label, const QString& path, int size)
{
    const QPixmap picture(path);
    if (picture.isNull()) {
        label->setPixmap(QPixmap());
        label->setText(QStringLiteral("未找到 ") + QFileInfo(path).fileName());
        return;
    }
    label->setPixmap(picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

namespace {

// One column of the image row: the picture above its caption, both centred.
QWidget* image_column(const QString& file, const QString& caption, int size)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* image = new QLabel;
    image->setAlignment(Qt::AlignCenter);
    image->setFixedHeight(size);
    image->setMinimumWidth(size);
    show_guide_image(image, resource_path(file), size);
    auto* text = new QLabel(caption);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(image);
    layout->addWidget(text);
    return column;
}

} // namespace

UsageInstructions::UsageInstructions(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("使用说明"));
    auto* root = new QVBoxLayout(this);
    auto* text = tip(new QTextBrowser, QStringLiteral("查看完整操作步骤和实际示例"),
                     QStringLiteral("滚动查看通知条件说明"), QStringLiteral("下方二维码始终固定显示"));
    text->setOpenLinks(false);
    text->document()->setDefaultStyleSheet(QStringLiteral("h2 { color: #172b4d; }"
                                                          "h3 { color: #1d5fb8; margin-top: 14px; }"
                                                          "p { line-height: 150%; }"));
    text->setHtml(USAGE_HTML());
    root->addWidget(text, 1);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const int size = guide_image_size(screen ? screen->availableGeometry().height() : 1080);
    // Outside the scrolling text, so the pictures stay in view.
    auto* images = new QHBoxLayout;
    images->addStretch(1);
    images->addWidget(image_column(QStringLiteral("dashang.jpg"), QStringLiteral("觉得软件不错，打赏一下吧。"), size));
    images->addSpacing(48);
    images->addWidget(image_column(QStringLiteral("haoyou.jpg"), QStringLiteral("BUG反馈，程序定制。"), size));
    images->addStretch(1);
    root->addLayout(images);
    fit_dialog(this, 780, 650);
}

UsageInstructions::~UsageInstructions() = default;

} // namespace lumivale
